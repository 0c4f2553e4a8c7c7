// The CLIP byte-level BPE tokenizer: a prompt becomes exactly 77 token ids,
// framed by the start and end tokens and padded. Character classes and
// lower-casing come from ICU; no regular-expression engine is involved.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lumaret-core/result.h"

namespace lumaret::ai::clip_tokens {

inline constexpr std::size_t kLength = 77;
inline constexpr std::int32_t kStartId = 49406;  // when the vocabulary lacks "<|startoftext|>"
inline constexpr std::int32_t kEndId = 49407;    // when the vocabulary lacks "<|endoftext|>"

using Ids = std::array<std::int32_t, kLength>;

class Tokenizer {
 public:
  // Reads "vocab.json" (an object of token text to unsigned 32-bit id; a
  // repeated key keeps its last value) and "merges.txt" (one "left right"
  // pair per line, rank = line number among accepted lines; a repeated pair
  // takes the later rank) from `folder`. Errors: "reading the tokeniser's
  // vocabulary", "the tokeniser's vocabulary", "reading the tokeniser's
  // merges", each around the file or parse error.
  static Result<Tokenizer> open(const std::filesystem::path& folder);

  // Start id, the word ids (at most 75), end id, then `pad` up to 77 ids.
  // Never fails: pieces missing from the vocabulary are dropped.
  Ids encode(std::string_view text, std::int32_t pad) const;

  // The BPE pieces of one word (byte-encoded, "</w>" on the last piece).
  std::vector<std::string> bpe(std::string_view word) const;

 private:
  Tokenizer() = default;

  std::unordered_map<std::string, std::uint32_t> vocab_;
  // Keyed by "left right": left pieces never hold a space, so the key is unique.
  std::unordered_map<std::string, std::size_t> ranks_;
  // The UTF-8 text of each byte's stand-in code point.
  std::array<std::string, 256> byte_encoder_;
};

// White space runs collapsed to one space, ends trimmed, full Unicode
// lower-casing.
std::string normalise(std::string_view text);

// The words of a normalised prompt, by the scanning rules of CLIP's splitter
// (contractions, letter runs, single digits, runs of everything else).
std::vector<std::string> split_words(std::string_view text);

// The published GPT-2 table: printable Latin-1 bytes map to themselves, the
// other 68 byte values in order to U+0100 upwards.
std::array<char32_t, 256> byte_code_points();

}  // namespace lumaret::ai::clip_tokens
