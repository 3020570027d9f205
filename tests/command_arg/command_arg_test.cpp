// The shell's argument reader: the value as a string, or the exact invalid-argument text. The
// texts for every kind of argument live here; the callers' tests each show one reaching the page.

#include "shell/core/command_arg.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using shell::Json;

// Folds both outcomes into one string, "ok: " plus the value or "error: " plus the text, so each
// case compares with a single expectation. The command and key default to tor_start and host.
std::string read(const shell::CommandArgs& args, std::string_view command = "tor_start",
                 std::string_view key = "host") {
  auto value = shell::command_arg(args, command, key);
  return value ? "ok: " + *value : "error: " + value.error();
}

TEST(CommandArg, ReadsStringsAndNamesEveryOtherKind) {
  // Every error starts with this prefix, which names the key first and then the command.
  const std::string e = "error: invalid args `host` for command `tor_start`: ";
  // Key lookup is exact: a different case or a trailing zero byte counts as missing, and so does
  // any non-object argument (array, null, number, bool or string). A present key with a non-string
  // value names its type. Booleans, integers and floats are quoted, but null, sequences and maps
  // are not. The full uint64 maximum and int64 minimum print exactly. A raw payload, empty or not,
  // gets its own message. Strings come back unchanged, and extra keys are ignored.
  const std::vector<std::pair<shell::CommandArgs, std::string>> cases = {
      {Json{{"host", "a.onion"}}, "ok: a.onion"},
      {Json{{"host", ""}}, "ok: "},
      {Json{{"host", "  Mixed.Case  "}}, "ok:   Mixed.Case  "},  // taken unchanged
      {Json{{"host", "x"}, {"other", 1}}, "ok: x"},
      {Json::object(), e + "command tor_start missing required key host"},
      {Json{{"HOST", "x"}}, e + "command tor_start missing required key host"},
      {Json{{std::string("host\0", 5), "x"}}, e + "command tor_start missing required key host"},
      {Json::array(), e + "command tor_start missing required key host"},
      {Json::array({Json{{"host", "x"}}}), e + "command tor_start missing required key host"},
      {Json(nullptr), e + "command tor_start missing required key host"},
      {Json(3), e + "command tor_start missing required key host"},
      {Json(2.5), e + "command tor_start missing required key host"},
      {Json(true), e + "command tor_start missing required key host"},
      {Json("host"), e + "command tor_start missing required key host"},
      {Json{{"host", nullptr}}, e + "invalid type: null, expected a string"},
      {Json{{"host", true}}, e + "invalid type: boolean `true`, expected a string"},
      {Json{{"host", false}}, e + "invalid type: boolean `false`, expected a string"},
      {Json{{"host", 5}}, e + "invalid type: integer `5`, expected a string"},
      {Json{{"host", -5}}, e + "invalid type: integer `-5`, expected a string"},
      {Json{{"host", 18446744073709551615ull}},
       e + "invalid type: integer `18446744073709551615`, expected a string"},
      {Json{{"host", std::numeric_limits<std::int64_t>::min()}},
       e + "invalid type: integer `-9223372036854775808`, expected a string"},
      {Json{{"host", 1.5}}, e + "invalid type: floating point `1.5`, expected a string"},
      {Json{{"host", -0.25}}, e + "invalid type: floating point `-0.25`, expected a string"},
      {Json{{"host", Json::array({"a"})}}, e + "invalid type: sequence, expected a string"},
      {Json{{"host", Json{{"a", 1}}}}, e + "invalid type: map, expected a string"},
      {shell::RawPayload{}, e + "command tor_start expected a value for key host but the IPC call "
                                "used a bytes payload"},
      {shell::RawPayload{{'{', '}'}}, e + "command tor_start expected a value for key host but "
                                          "the IPC call used a bytes payload"},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(read(args), expected)
        << (std::holds_alternative<Json>(args) ? std::get<Json>(args).dump()
                                               : std::string("raw payload"));
  }
}

TEST(CommandArg, FloatsFromPageTextKeepTheirJsonForm) {
  // Parsed from text, 1.5 stays a floating point and -12 is read as an integer; each prints in its
  // parsed form.
  const auto args = Json::parse(R"({"host": 1.5, "other": -12})");
  EXPECT_EQ(read(args),
            "error: invalid args `host` for command `tor_start`: invalid type: "
            "floating point `1.5`, expected a string");
  EXPECT_EQ(read(args, "tor_start", "other"),
            "error: invalid args `other` for command `tor_start`: invalid type: integer `-12`, "
            "expected a string");
}

TEST(CommandArg, NamesTheCommandAndKeyItWasGiven) {
  // The command appears twice in the text and so does the key; both are taken from the arguments
  // given.
  EXPECT_EQ(read(Json::object(), "open", "path"),
            "error: invalid args `path` for command `open`: command open missing required key "
            "path");
  EXPECT_EQ(read(shell::RawPayload{{1}}, "open", "path"),
            "error: invalid args `path` for command `open`: command open expected a value for key "
            "path but the IPC call used a bytes payload");
}

}  // namespace
