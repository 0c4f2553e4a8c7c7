// The CLIP tokenizer against the real vocabulary and an independent
// reference's ids, plus tiny hand-made files for the loading rules.
#include "lumaret-ai/generative/clip_tokens.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_env.h"

namespace lumaret::ai::clip_tokens {
namespace {

const std::filesystem::path kClip = LUMARET_SOURCE_DIR "/tests/data/clip";

const Tokenizer& real() {
  static const Tokenizer tokenizer = [] {
    auto opened = Tokenizer::open(kClip);
    if (!opened) throw std::runtime_error(opened.error().describe());
    return std::move(*opened);
  }();
  return tokenizer;
}

// A fresh folder holding the given files, removed when the tests end.
std::filesystem::path folder_with(const std::vector<std::pair<std::string, std::string>>& files) {
  static std::deque<test::TempDir> folders;
  const auto& dir = folders.emplace_back().path();
  for (const auto& [name, content] : files) std::ofstream(dir / name, std::ios::binary) << content;
  return dir;
}

TEST(ClipTokens, EveryGoldenLineMatchesTheReference) {
  std::ifstream golden(kClip / "golden-sample.jsonl");
  std::string line;
  int lines = 0;
  while (std::getline(golden, line)) {
    const auto row = nlohmann::json::parse(line);
    const auto prompt = row["prompt"].get<std::string>();
    SCOPED_TRACE(prompt + " / pad " + std::to_string(row["pad"].get<int>()));
    const auto expected = row["ids"].get<std::vector<std::int32_t>>();
    const Ids ids = real().encode(prompt, row["pad"].get<std::int32_t>());
    EXPECT_EQ(std::vector<std::int32_t>(ids.begin(), ids.end()), expected);
    ++lines;
  }
  EXPECT_GT(lines, 100);
}

TEST(ClipTokens, HundredWordsKeepSeventyFiveAndNoPad) {
  std::string prompt;
  for (int i = 0; i < 100; ++i) prompt += "cat ";
  const std::int32_t cat = real().encode("cat", 0)[1];
  for (std::int32_t pad : {0, 49407}) {
    const Ids ids = real().encode(prompt, pad);
    EXPECT_EQ(ids.front(), 49406);
    for (std::size_t i = 1; i <= 75; ++i) ASSERT_EQ(ids[i], cat) << i;
    EXPECT_EQ(ids.back(), 49407);
  }
}

TEST(ClipTokens, WordSplittingRules) {
  struct Row {
    const char* text;
    std::vector<std::string> words;
  };
  const Row rows[] = {
      {"it's", {"it", "'s"}},
      {"we'll", {"we", "'ll"}},
      {"o'neil", {"o", "'", "neil"}},
      {"'re've'd'x", {"'re", "'ve", "'d", "'", "x"}},
      {"!'s", {"!'", "s"}},
      {"2024", {"2", "0", "2", "4"}},
      {"x2", {"x", "2"}},
      {"hello!!!", {"hello", "!!!"}},
      {"...", {"..."}},
      {"½²", {"½", "²"}},          // numeric above U+00B1: one word each
      {"±1", {"±", "1"}},          // U+00B1 itself is punctuation here
      {"ªb ÿ", {"ªb", "ÿ"}},       // alphabetic from U+00AA upwards
      {"a-b , c", {"a", "-", "b", ",", "c"}},
      {"\xff\xfe!", {"\xff\xfe!"}},  // ill-formed bytes are other characters
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(split_words(row.text), row.words);
  }
}

TEST(ClipTokens, NormalisingCollapsesSpaceAndLowerCasesFully) {
  EXPECT_EQ(normalise(" a  photo\tOF\u3000a CAT\n"), "a photo of a cat");
  EXPECT_EQ(normalise("ΔΕΛΦΟΙ"), "δελφοι");
  // Full lower-casing: one code point becomes two.
  EXPECT_EQ(normalise("\u0130"), "i\u0307");
  EXPECT_EQ(normalise(" \t "), "");
}

TEST(ClipTokens, ByteEncoderIsTheGpt2Table) {
  const auto table = byte_code_points();
  EXPECT_EQ(table['!'], U'!');
  EXPECT_EQ(table[0], 256u);
  EXPECT_EQ(table[' '], 256u + 32);
  EXPECT_EQ(table[127], 256u + 33);
  EXPECT_EQ(table[173], 323u);
  EXPECT_EQ(table[174], 174u);
  EXPECT_EQ(table[255], 255u);
}

TEST(ClipTokens, MergeFileRules) {
  // CRLF endings, "#version" and blank lines skipped, a line without a space
  // skipped, a repeated pair taking its later rank.
  const auto dir = folder_with({
      {"vocab.json", R"({"a":1,"b":2,"c</w>":3,"ab":4,"bc</w>":5,"abc</w>":6})"},
      {"merges.txt", "#version: 0.2\r\na b\r\n\r\n  \t\nnospace\nb c</w>\r\na b\r\n"},
  });
  auto tokenizer = Tokenizer::open(dir);
  ASSERT_TRUE(tokenizer) << tokenizer.error().describe();
  // "a b" at rank 2 now loses to "b c</w>" at rank 1.
  EXPECT_EQ(tokenizer->bpe("abc"), (std::vector<std::string>{"a", "bc</w>"}));
  // No start or end token in this vocabulary: the fixed ids frame the list.
  const Ids ids = tokenizer->encode("ABC  abc, q", 0);
  EXPECT_EQ(std::vector<std::int32_t>(ids.begin(), ids.begin() + 6),
            (std::vector<std::int32_t>{49406, 1, 5, 1, 5, 49407}));
  EXPECT_EQ(ids[6], 0);
  std::filesystem::remove_all(dir);
}

TEST(ClipTokens, LastDuplicateKeyWinsAndSpecialTokensComeFromTheVocabulary) {
  const auto dir = folder_with({
      {"vocab.json", R"({"<|startoftext|>":9,"<|endoftext|>":10,"ab</w>":4,"ab</w>":11,"b":2})"},
      {"merges.txt", "a b</w>\n"},
  });
  auto tokenizer = Tokenizer::open(dir);
  ASSERT_TRUE(tokenizer) << tokenizer.error().describe();
  const Ids ids = tokenizer->encode("ab", 7);
  EXPECT_EQ(std::vector<std::int32_t>(ids.begin(), ids.begin() + 4), (std::vector<std::int32_t>{9, 11, 10, 7}));
  std::filesystem::remove_all(dir);
}

TEST(ClipTokens, LoadingErrorsNameTheFileAndKeepTheCause) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* message;
  };
  const std::string merges = "a b\n";
  const Row rows[] = {
      {"no vocabulary", {{"merges.txt", merges}}, "reading the tokeniser's vocabulary"},
      {"not JSON", {{"vocab.json", "{\"a\":"}, {"merges.txt", merges}}, "the tokeniser's vocabulary"},
      {"not an object", {{"vocab.json", "[1]"}, {"merges.txt", merges}}, "the tokeniser's vocabulary"},
      {"negative id", {{"vocab.json", R"({"a":-1})"}, {"merges.txt", merges}}, "the tokeniser's vocabulary"},
      {"id over 32 bits", {{"vocab.json", R"({"a":4294967296})"}, {"merges.txt", merges}},
       "the tokeniser's vocabulary"},
      {"fractional id", {{"vocab.json", R"({"a":1.5})"}, {"merges.txt", merges}}, "the tokeniser's vocabulary"},
      {"text id", {{"vocab.json", R"({"a":"1"})"}, {"merges.txt", merges}}, "the tokeniser's vocabulary"},
      {"text after a NUL", {{"vocab.json", std::string("{}\0x", 4)}, {"merges.txt", merges}},
       "the tokeniser's vocabulary"},
      {"no merges", {{"vocab.json", "{}"}}, "reading the tokeniser's merges"},
      {"merges not UTF-8", {{"vocab.json", "{}"}, {"merges.txt", "a \xc3\n"}}, "reading the tokeniser's merges"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto dir = folder_with(row.files);
    auto tokenizer = Tokenizer::open(dir);
    ASSERT_FALSE(tokenizer);
    EXPECT_EQ(tokenizer.error().message(), row.message);
    EXPECT_GE(tokenizer.error().chain().size(), 2u);
    std::filesystem::remove_all(dir);
  }
  // The largest 32-bit id is still an id.
  const auto dir = folder_with({{"vocab.json", R"({"a</w>":4294967295})"}, {"merges.txt", ""}});
  auto tokenizer = Tokenizer::open(dir);
  EXPECT_TRUE(tokenizer);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumaret::ai::clip_tokens
