/*
 * Checks read_session_state, which reads a report either as an object keyed status, busy,
 * activePersonaId and personas or as a four-element array in that order. Each persona is either an
 * object holding id and name or a two-element array. Accepted inputs must equal an expected
 * SessionState, and refused ones must give exactly the text of the first problem met. The last
 * test checks TrayModel, which keeps the last report it was given and decides from its status
 * alone whether a session runs.
 */
#include <gtest/gtest.h>

#include "app/session_state.h"

namespace quintell::desktop {
namespace {

using Json = nlohmann::ordered_json;

// An input that must be read and the state it must equal. The braces fill status, busy, active
// persona id and personas in that order, and {} stands for the state read from just busy false and
// empty personas, as the first case shows.
struct Accepted {
  const char* json;
  SessionState expected;
};

TEST(SessionStateReader, AcceptsObjectAndArrayForms) {
  const Accepted cases[] = {
      {R"({"busy":false,"personas":[]})", {}},
      {R"({"status":null,"busy":false,"personas":[]})", {}},
      {R"({"status":"Live","busy":true,"activePersonaId":"p2","personas":[{"id":"p1","name":"Ada"},["p2","Bo"]]})",
       {"Live", true, "p2", {{"p1", "Ada"}, {"p2", "Bo"}}}},
      // Keys other than the four are ignored whatever their values; so are a persona's.
      {R"({"extra":{"deep":[1,2]},"busy":false,"personas":[{"name":"N","id":"","x":5}],"more":null})",
       {std::nullopt, false, std::nullopt, {{"", "N"}}}},
      {R"([null,true,null,[]])", {std::nullopt, true, std::nullopt, {}}},
      {R"(["live",false,"a:b",[["persona:x","X"]]])", {"live", false, "a:b", {{"persona:x", "X"}}}},
      // Texts are kept exactly as sent.
      {R"({"status":" live ","busy":false,"personas":[]})", {" live ", false, std::nullopt, {}}},
  };
  // ASSERT_TRUE ends the test at the first input that fails to read and prints the input with its
  // error, so error() is never asked of a successful read and no comparison runs against a
  // failure.
  for (const auto& c : cases) {
    auto read = read_session_state(Json::parse(c.json));
    ASSERT_TRUE(read) << c.json << ": " << read.error().text();
    EXPECT_EQ(*read, c.expected) << c.json;
  }
}

// An input that must be refused, with the exact error text expected for it.
struct Refused {
  const char* json;
  const char* error;
};

TEST(SessionStateReader, RefusesWithTheFirstProblem) {
  const Refused cases[] = {
      {"5", "invalid type: integer `5`, expected struct SessionState"},
      {R"("x")", R"(invalid type: string "x", expected struct SessionState)"},
      {"null", "invalid type: null, expected struct SessionState"},
      {R"({"busy":"false","personas":[]})", R"(invalid type: string "false", expected a boolean)"},
      {R"({"busy":null,"personas":[]})", "invalid type: null, expected a boolean"},
      {R"({"busy":0,"personas":[]})", "invalid type: integer `0`, expected a boolean"},
      {R"({"status":1.5,"busy":false,"personas":[]})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"busy":false,"activePersonaId":{},"personas":[]})", "invalid type: map, expected a string"},
      {R"({"busy":false,"personas":null})", "invalid type: null, expected a sequence"},
      {R"({"busy":false,"personas":{}})", "invalid type: map, expected a sequence"},
      // Missing fields are checked after every present key was read: "busy" before "personas".
      {R"({})", "missing field `busy`"},
      {R"({"personas":[]})", "missing field `busy`"},
      {R"({"busy":true})", "missing field `personas`"},
      {R"({"personas":[5]})", "invalid type: integer `5`, expected struct PersonaItem"},
      // Personas: the first element refused ends the reading.
      {R"({"busy":false,"personas":[{"id":"a","name":"A"},"p"]})", R"(invalid type: string "p", expected struct PersonaItem)"},
      {R"({"busy":false,"personas":[{"id":"a"}]})", "missing field `name`"},
      {R"({"busy":false,"personas":[{}]})", "missing field `id`"},
      {R"({"busy":false,"personas":[{"name":"A"}]})", "missing field `id`"},
      {R"({"busy":false,"personas":[{"id":null,"name":"A"}]})", "invalid type: null, expected a string"},
      {R"({"busy":false,"personas":[["a"]]})", "invalid length 1, expected struct PersonaItem with 2 elements"},
      {R"({"busy":false,"personas":[[]]})", "invalid length 0, expected struct PersonaItem with 2 elements"},
      {R"({"busy":false,"personas":[["a","b","c"]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"busy":false,"personas":[[1,"b"]]})", "invalid type: integer `1`, expected a string"},
      // Array form: each element is checked for its type before the length for the next one.
      {R"([null,true,null])", "invalid length 3, expected struct SessionState with 4 elements"},
      {R"([])", "invalid length 0, expected struct SessionState with 4 elements"},
      {R"([null,"true"])", R"(invalid type: string "true", expected a boolean)"},
      {R"([null,true,null,[],5])", "invalid length 5, expected fewer elements in array"},
      {R"([null,true,null,null,5])", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto read = read_session_state(Json::parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().text(), c.error) << c.json;
  }
}

// Only the exact words idle, live and backstage count as running; a missing status, an empty one,
// a different case or a trailing space do not.
TEST(TrayModel, SessionRunsOnlyForTheThreeStatusWords) {
  TrayModel model;
  // A new model holds no report, and with none no session runs.
  EXPECT_FALSE(model.report());
  EXPECT_FALSE(model.session_running());

  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"idle", true}, {"live", true}, {"backstage", true}, {std::nullopt, false},
      {"", false},    {"off", false}, {"Live", false},     {"live ", false},
  };
  for (const auto& [status, running] : cases) {
    // Each status is stored with busy both false and true, which proves busy never changes the
    // answer.
    for (bool busy : {false, true}) {
      model.replace(SessionState{status, busy, std::nullopt, {}});
      EXPECT_EQ(model.session_running(), running) << status.value_or("<none>") << " busy " << busy;
      EXPECT_EQ(model.report()->status, status);
    }
  }
}

}  // namespace
}  // namespace quintell::desktop
