// Which tokens may go into the request's header, and what is said about the others.
#include "access_token.h"

#include <gtest/gtest.h>

namespace room_client {
namespace {

TEST(AccessToken, OnlyWhatAHeaderCarriesAsItIs) {
  struct Case {
    std::string token;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ2aWV3ZXIifQ.c2lnbmF0dXJl", std::nullopt},
      {"a-b_c~d+e/f.g==", std::nullopt},
      {"", std::nullopt},  // the server says what is wrong with it
      {std::string(access_token_limit, 'a'), std::nullopt},
      {std::string(access_token_limit + 1, 'a'), "is too long (32769 bytes, at most 32768)"},
      {std::string(70'000, 'a'), "is too long (70000 bytes, at most 32768)"},
      {"abc\r\nX-Injected: 1", "holds a character that no token has (byte 4 of 18)"},
      {"a.b c", "holds a character that no token has (byte 4 of 5)"},
      {"ab=c", "holds a character that no token has (byte 3 of 4)"},
      {"caf\xc3\xa9", "holds a character that no token has (byte 4 of 5)"},
      {std::string("a\0b", 3), "holds a character that no token has (byte 2 of 3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(access_token_problem(c.token), c.problem) << c.token.substr(0, 40);
}

}  // namespace
}  // namespace room_client
