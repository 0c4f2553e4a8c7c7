#include "lumaret-ai/generative/clip_tokens.h"

#include <limits>
#include <memory>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include "lumaret-ai/protocol/model_paths.h"
#include "lumaret-core/fd.h"
#include "lumaret-core/json_nul.h"
#include "lumaret-core/utf8.h"

namespace lumaret::ai::clip_tokens {
namespace {

// One code point of `text` at byte `begin`; ill-formed bytes give c < 0.
struct CodePoint {
  UChar32 c;
  std::size_t begin;
  std::size_t end;
};

std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> points;
  points.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t begin = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    points.push_back({c, static_cast<std::size_t>(begin), static_cast<std::size_t>(i)});
  }
  return points;
}

// Ill-formed bytes (c < 0) are no white space.
bool is_space(UChar32 c) { return is_white_space(static_cast<char32_t>(c)); }

bool is_letter(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool is_digit(UChar32 c) { return c >= '0' && c <= '9'; }

// Above U+00B1, not alphabetic, general category Nd, Nl or No.
bool is_numeric(UChar32 c) {
  if (c <= 0xB1) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return false;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_other(UChar32 c) { return !is_space(c) && !is_letter(c) && !is_digit(c) && !is_numeric(c); }

std::string utf8(char32_t c) {
  char buffer[4];
  std::int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
  (void)error;  // every table entry is a valid code point
  return std::string(buffer, static_cast<std::size_t>(length));
}

Result<std::unordered_map<std::string, std::uint32_t>> parse_vocab(const std::string& text) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return fail("{}", error.what());
  }
  if (auto clean = no_nul_in_json(text); !clean) return std::unexpected(std::move(clean.error()));
  if (!json.is_object()) return fail("not a JSON object");
  std::unordered_map<std::string, std::uint32_t> vocab;
  vocab.reserve(json.size());
  for (const auto& [key, value] : json.items()) {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return fail("`{}`: {} is not an unsigned 32-bit id", key, value.dump());
    vocab[key] = static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  return vocab;
}

std::unordered_map<std::string, std::size_t> parse_merges(std::string_view text) {
  std::unordered_map<std::string, std::size_t> ranks;
  std::size_t rank = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("#version")) continue;
    if (is_blank(line)) continue;
    if (line.find(' ') == std::string_view::npos) continue;
    ranks.insert_or_assign(std::string(line), rank++);
  }
  return ranks;
}

}  // namespace

std::array<char32_t, 256> byte_code_points() {
  std::array<char32_t, 256> table{};
  char32_t next = 256;
  for (unsigned b = 0; b < 256; ++b) {
    const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
    table[b] = printable ? b : next++;
  }
  return table;
}

Result<Tokenizer> Tokenizer::open(const std::filesystem::path& folder) {
  auto vocab_text = read_file(model_paths::vocabulary(folder));
  if (!vocab_text) return fail(std::move(vocab_text.error()).context("reading the tokeniser's vocabulary"));
  auto vocab = parse_vocab(*vocab_text);
  if (!vocab) return fail(std::move(vocab.error()).context("the tokeniser's vocabulary"));

  const auto merges_path = model_paths::merges(folder);
  auto merges_text = read_file(merges_path);
  if (merges_text && !is_valid_utf8(*merges_text))
    merges_text = fail(Error("not valid UTF-8").context(fmt::format("reading {}", merges_path.string())));
  if (!merges_text) return fail(std::move(merges_text.error()).context("reading the tokeniser's merges"));

  Tokenizer tokenizer;
  tokenizer.vocab_ = std::move(*vocab);
  tokenizer.ranks_ = parse_merges(*merges_text);
  const auto points = byte_code_points();
  for (std::size_t b = 0; b < 256; ++b) tokenizer.byte_encoder_[b] = utf8(points[b]);
  return tokenizer;
}

std::string normalise(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (const std::string_view piece : split_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined.append(piece);
  }
  if (joined.empty()) return joined;

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                      ucasemap_close);
  if (U_FAILURE(status)) return joined;
  // Full lower-casing may grow the text; ICU reports the length it needs.
  std::string lower(joined.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const std::int32_t length =
        ucasemap_utf8ToLower(map.get(), lower.data(), static_cast<std::int32_t>(lower.size()), joined.data(),
                                 static_cast<std::int32_t>(joined.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lower.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return joined;
    lower.resize(static_cast<std::size_t>(length));
    return lower;
  }
  return joined;
}

std::vector<std::string> split_words(std::string_view text) {
  const std::vector<CodePoint> points = code_points(text);
  const auto at = [&](std::size_t i) -> UChar32 { return i < points.size() ? points[i].c : -1; };
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < points.size()) {
    const UChar32 c = points[i].c;
    std::size_t end = i + 1;  // one past the word's last code point
    if (is_space(c)) {
      ++i;
      continue;
    }
    if (c == '\'' && ((at(i + 1) == 'r' && at(i + 2) == 'e') || (at(i + 1) == 'v' && at(i + 2) == 'e') ||
                      (at(i + 1) == 'l' && at(i + 2) == 'l'))) {
      end = i + 3;
    } else if (c == '\'' && (at(i + 1) == 'd' || at(i + 1) == 'm' || at(i + 1) == 's' || at(i + 1) == 't')) {
      end = i + 2;
    } else if (is_letter(c)) {
      while (end < points.size() && is_letter(points[end].c)) ++end;
    } else if (is_digit(c) || is_numeric(c)) {
      // a single character
    } else {
      while (end < points.size() && is_other(points[end].c)) ++end;
    }
    words.emplace_back(text.substr(points[i].begin, points[end - 1].end - points[i].begin));
    i = end;
  }
  return words;
}

std::vector<std::string> Tokenizer::bpe(std::string_view word) const {
  std::vector<std::string> symbols;
  symbols.reserve(word.size());
  for (char byte : word) symbols.push_back(byte_encoder_[static_cast<std::uint8_t>(byte)]);
  if (symbols.empty()) return symbols;
  symbols.back() += "</w>";

  std::string key;
  std::vector<std::string> merged;
  while (symbols.size() >= 2) {
    std::size_t best_rank = std::numeric_limits<std::size_t>::max();
    std::size_t best = 0;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      key.assign(symbols[i]).append(1, ' ').append(symbols[i + 1]);
      const auto found = ranks_.find(key);
      if (found != ranks_.end() && found->second < best_rank) {
        best_rank = found->second;
        best = i;
      }
    }
    if (best_rank == std::numeric_limits<std::size_t>::max()) break;
    const std::string left = symbols[best];
    const std::string right = symbols[best + 1];
    merged.clear();
    for (std::size_t i = 0; i < symbols.size();) {
      if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
        merged.push_back(left + right);
        i += 2;
      } else {
        merged.push_back(std::move(symbols[i]));
        ++i;
      }
    }
    symbols.swap(merged);
  }
  return symbols;
}

Ids Tokenizer::encode(std::string_view text, std::int32_t pad) const {
  const auto id_of = [&](const std::string& token, std::int32_t fallback) {
    const auto found = vocab_.find(token);
    return found == vocab_.end() ? fallback : static_cast<std::int32_t>(found->second);
  };
  Ids ids;
  std::size_t count = 0;
  ids[count++] = id_of("<|startoftext|>", kStartId);
  // Room for the end id is kept; words past the cut are never looked at.
  for (const std::string& word : split_words(normalise(text))) {
    if (count == kLength - 1) break;
    for (const std::string& piece : bpe(word)) {
      const auto found = vocab_.find(piece);
      if (found == vocab_.end()) continue;
      ids[count++] = static_cast<std::int32_t>(found->second);
      if (count == kLength - 1) break;
    }
  }
  ids[count++] = id_of("<|endoftext|>", kEndId);
  while (count < kLength) ids[count++] = pad;
  return ids;
}

}  // namespace lumaret::ai::clip_tokens
