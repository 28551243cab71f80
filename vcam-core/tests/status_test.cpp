/*
 * Checks that each VcamStatus serializes to a JSON object with state first. A streaming status
 * adds the source width and height, printed in full up to 4294967295. An error adds its message,
 * with quotes and newlines escaped and an invalid byte turned into the UTF-8 replacement character
 * EF BF BD.
 */
#include <gtest/gtest.h>

#include "vcam/status.h"

namespace vcam {
namespace {

TEST(VcamStatus, JsonIsTaggedByStateWithSnakeCaseKeysInOrder) {
  const std::pair<VcamStatus, std::string> cases[] = {
      {VcamStatus::idle(), R"({"state":"idle"})"},
      {VcamStatus::connecting(), R"({"state":"connecting"})"},
      {VcamStatus::waiting_for_persona(), R"({"state":"waiting_for_persona"})"},
      {VcamStatus::streaming(1920, 1080), R"({"state":"streaming","source_width":1920,"source_height":1080})"},
      {VcamStatus::streaming(4294967295u, 1), R"({"state":"streaming","source_width":4294967295,"source_height":1})"},
      {VcamStatus::error("could not join the room: \"x\"\n"),
       R"({"state":"error","message":"could not join the room: \"x\"\n"})"},
      {VcamStatus::error("could not find the server \xff"),
       "{\"state\":\"error\",\"message\":\"could not find the server \xEF\xBF\xBD\"}"},
  };
  for (const auto& [status, json] : cases) EXPECT_EQ(status.to_json(), json);
}

}  // namespace
}  // namespace vcam
