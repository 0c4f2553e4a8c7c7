#include "lumaret-ai/request.h"

#include <gtest/gtest.h>

namespace lumaret::ai {
namespace {

struct Row {
  const char* name;
  const char* line;
  Command command;
  unsigned __int128 payload;
};

TEST(Request, CommandWordsAndPayloadSizes) {
  const Row rows[] = {
      {"exact word", "models\n", Command::models, 0},
      {"spaces and carriage return trimmed", "  models \r\n", Command::models, 0},
      {"case sensitive", "MODELS\n", Command::unknown, 0},
      {"empty line", "\n", Command::unknown, 0},
      {"white space only", " \t \n", Command::unknown, 0},
      {"unicode white space trimmed", "\u3000faces\u00a0\n", Command::faces, 640 * 640 * 3},
      {"exact word with trailing text", "faces 2\n", Command::unknown, 0},
      {"prefix word alone", "sam-mask\n", Command::unknown, 0},
      {"embed alone", "embed\n", Command::unknown, 0},
      {"embed not a number", "embed x\n", Command::unknown, 0},
      {"embed two", "embed 2\n", Command::embed, 2 * 37632},
      {"embed plus", "embed +1\n", Command::embed, 37632},
      {"sam-encode", "sam-encode 4 3\n", Command::sam_encode, 36},
      {"sam-encode skips junk", "sam-encode x 4 y 3\n", Command::sam_encode, 36},
      {"sam-encode one number", "sam-encode 4\n", Command::sam_encode, 0},
      {"sam-mask two", "sam-mask 2 whole\n", Command::sam_mask, 24},
      {"lama exact", "lama\n", Command::lama, 786432 + 262144},
      {"lama seed", "lama 7\n", Command::lama, 786432 + 262144},
      {"lama-ready is its own word", "lama-ready\n", Command::lama_ready, 0},
      {"rawdenoise floats", "rawdenoise\n", Command::rawdenoise, 3145728},
      {"expand", "expand\n", Command::expand, 3145728 + 1048576},
      {"model-prepare empty name", "model-prepare \n", Command::unknown, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Request request = parse_request(row.line);
    EXPECT_EQ(request.command, row.command);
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
  EXPECT_EQ(parse_request("embed  2").command, Command::unknown);
}

TEST(Request, ExpandFields) {
  struct ExpandRow {
    const char* name;
    const char* line;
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
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Request request = parse_request(row.line);
    EXPECT_EQ(request.command, Command::expand);
    EXPECT_EQ(request.seed, row.seed);
    EXPECT_FLOAT_EQ(request.strength, row.strength);
    EXPECT_EQ(request.prompt, row.prompt);
  }
}

}  // namespace
}  // namespace lumaret::ai
