#include "lumaret-ai/request.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "lumaret-ai/requests/commands.h"

namespace lumaret::ai {
namespace {

Request parse_request(std::string_view line) { return ai::parse_request(line, commands()); }

// The matched command word; "" for a line that is no request.
std::string_view word(const Request& request) { return request.command ? request.command->word : ""; }

struct Row {
  const char* name;
  const char* line;
  std::string_view word;
  unsigned __int128 payload;
};

TEST(Request, CommandWordsAndPayloadSizes) {
  const Row rows[] = {
      {"exact word", "models\n", "models", 0},
      {"spaces and carriage return trimmed", "  models \r\n", "models", 0},
      {"case sensitive", "MODELS\n", "", 0},
      {"empty line", "\n", "", 0},
      {"white space only", " \t \n", "", 0},
      {"unicode white space trimmed", "\u3000faces\u00a0\n", "faces", 640 * 640 * 3},
      {"exact word with trailing text", "faces 2\n", "", 0},
      {"prefix word alone", "sam-mask\n", "", 0},
      {"embed alone", "embed\n", "", 0},
      {"embed not a number", "embed x\n", "", 0},
      {"embed two", "embed 2\n", "embed", 2 * 37632},
      {"embed plus", "embed +1\n", "embed", 37632},
      {"sam-encode", "sam-encode 4 3\n", "sam-encode", 36},
      {"sam-encode skips junk", "sam-encode x 4 y 3\n", "sam-encode", 36},
      {"sam-encode one number", "sam-encode 4\n", "sam-encode", 0},
      {"sam-mask two", "sam-mask 2 whole\n", "sam-mask", 24},
      {"lama exact", "lama\n", "lama", 786432 + 262144},
      {"lama seed", "lama 7\n", "lama", 786432 + 262144},
      {"lama-ready is its own word", "lama-ready\n", "lama-ready", 0},
      {"parts picture", "parts\n", "parts", 256 * 256 * 3},
      {"depth picture", "depth\n", "depth", 518 * 518 * 3},
      {"parts-prepare is its own word", "parts-prepare\n", "parts-prepare", 0},
      {"rawdenoise floats", "rawdenoise\n", "rawdenoise", 3145728},
      {"expand", "expand\n", "expand", 3145728 + 1048576},
      {"model-prepare empty name", "model-prepare \n", "", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Request request = parse_request(row.line);
    EXPECT_EQ(word(request), row.word);
    EXPECT_TRUE(payload_size(request) == row.payload);
  }
}

TEST(Request, ArgumentRules) {
  EXPECT_EQ(parse_request("lama +7").seed, 7u);
  EXPECT_EQ(parse_request("lama -7").seed, 0u);
  EXPECT_EQ(parse_request("lama abc").seed, 0u);
  EXPECT_EQ(parse_request("lama 4294967296").seed, 0u);
  EXPECT_EQ(parse_request("lama 4294967295").seed, 4294967295u);

  auto mask = parse_request("sam-mask 2 whole");
  EXPECT_EQ(mask.count, 2u);
  EXPECT_TRUE(mask.whole);
  mask = parse_request("sam-mask 2 wholes");
  EXPECT_EQ(mask.count, 2u);
  EXPECT_FALSE(mask.whole);
  mask = parse_request("sam-mask \t 3   whole");
  EXPECT_EQ(mask.count, 3u);
  EXPECT_TRUE(mask.whole);
  EXPECT_EQ(parse_request("sam-mask x whole").count, 0u);

  auto encode = parse_request("sam-encode 4294967295 4294967295");
  EXPECT_EQ(encode.width, 4294967295u);
  EXPECT_TRUE(payload_size(encode) == static_cast<unsigned __int128>(4294967295u) * 4294967295u * 3);
  encode = parse_request("sam-encode  4  3");  // empty pieces are skipped
  EXPECT_EQ(encode.width, 4u);
  EXPECT_EQ(encode.height, 3u);

  EXPECT_EQ(parse_request("model-prepare   depth  ").name, "depth");
  EXPECT_EQ(parse_request("model-remove remove-hq").name, "remove-hq");
  // "embed " keeps the rest untrimmed: a second space makes it unparsable.
  EXPECT_EQ(word(parse_request("embed  2")), "");
}

TEST(Request, ExpandFields) {
  struct ExpandRow {
    const char* name;
    std::string_view line;
    std::uint32_t seed;
    float strength;
    const char* prompt;
  };
  const ExpandRow rows[] = {
      {"no fields", "expand", 0, 1.0f, ""},
      {"seed, strength and prompt", "expand 5 0.5 \"a red barn\"", 5, 0.5f, "a red barn"},
      {"prompt without quotes", "expand 5 0.5 a red barn", 5, 0.5f, ""},
      {"text after the literal", "expand 5 0.5 \"a\" b", 5, 0.5f, ""},
      {"json white space around the literal", "expand 1 2 \t\"x\"\t ", 1, 2.0f, "x"},
      {"json escapes", "expand 1 1 \"a\\nb \\u00e9\"", 1, 1.0f, "a\nb \xc3\xa9"},
      {"unparsable numbers", "expand x y \"p\"", 0, 1.0f, "p"},
      {"empty seed field", "expand  0.25 \"p\"", 0, 0.25f, "p"},
      {"not a string", "expand 1 1 42", 1, 1.0f, ""},
      {"plus signs", "expand +3 +0.5", 3, 0.5f, ""},
      {"a sign after the plus", "expand 3 +-0.5", 3, 1.0f, ""},
      {"strength past float", "expand 3 1e39", 3, std::numeric_limits<float>::infinity(), ""},
      // The JSON reader would stop at the NUL and keep "a".
      {"text after a NUL", std::string_view("expand 5 0.5 \"a\"\0 b", 19), 5, 0.5f, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Request request = parse_request(row.line);
    EXPECT_EQ(word(request), "expand");
    EXPECT_EQ(request.seed, row.seed);
    EXPECT_FLOAT_EQ(request.strength, row.strength);
    EXPECT_EQ(request.prompt, row.prompt);
  }
}

// Faults a new row could bring: a word that can never match, a handler or
// parser that is never called, a claimed size without a bound.
TEST(Request, EveryRowOfTheTableCanBeServed) {
  std::set<std::string_view> seen;
  for (const Command& command : commands()) {
    SCOPED_TRACE(command.word);
    EXPECT_TRUE(seen.insert(command.word).second) << "word twice";
    EXPECT_FALSE(command.word.empty());
    EXPECT_EQ(command.word.find_first_of(" \t"), std::string_view::npos);
    EXPECT_TRUE(command.handle != nullptr);
    EXPECT_EQ(command.parse == nullptr, command.arguments == Arguments::None);
    if (command.payload) {
      EXPECT_TRUE(command.payload(Request{}) <= command.limit) << "the bare word's payload is refused";
      Request huge;
      huge.width = huge.height = UINT32_MAX;
      huge.count = UINT64_MAX;
      const bool bounded = command.payload(huge) == command.payload(Request{}) || command.limit < UINT64_MAX;
      EXPECT_TRUE(bounded) << "a claimed size has no limit";
    }
  }
}

// The table is joined from the feature files: a feature left out of the
// join, or a word added by mistake, changes what the helper answers.
TEST(Request, TheTableHoldsEveryCommandWord) {
  const std::set<std::string_view> expected = {
      "models",      "model-prepare", "model-progress", "model-remove",
      "sam-ready",   "sam-prepare",   "sam-open",       "sam-encode",  "sam-mask",
      "lama-ready",  "lama-best",     "lama-prepare",   "lama-warm",   "lama",
      "parts-ready", "parts-prepare", "parts",          "depth-ready", "depth",
      "faces",       "embed",         "rawdenoise-ready", "rawdenoise-prepare", "rawdenoise",
      "expand"};
  std::set<std::string_view> words;
  for (const Command& command : commands()) words.insert(command.word);
  EXPECT_EQ(words, expected);
  EXPECT_EQ(commands().size(), expected.size());
}

// The parser works on any table: here one without models behind it.
bool read_rest(std::string_view rest, Request& request) {
  request.name = std::string(rest);
  return rest != "refused";
}

TEST(Request, ArgumentFormsOfATable) {
  const Command table[] = {
      {.word = "bare"},
      {.word = "needs", .arguments = Arguments::Required, .parse = read_rest},
      {.word = "either", .arguments = Arguments::Optional, .parse = read_rest},
  };
  struct Case {
    const char* line;
    std::string_view word;
    const char* rest;
  };
  const Case cases[] = {
      {"bare", "bare", ""},        {"bare x", "", ""},
      {"needs", "", ""},           {"needs x y", "needs", "x y"},
      {"needs  x", "needs", " x"}, {"needs refused", "", ""},
      {"either", "either", ""},    {"either 7", "either", "7"},
      {"either\t7", "", ""},       {"eithe", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Request request = ai::parse_request(c.line, table);
    EXPECT_EQ(word(request), c.word);
    EXPECT_EQ(request.name, c.rest);
  }
}

}  // namespace
}  // namespace lumaret::ai
