#include "lumaret-ai/request.h"

#include <array>
#include <charconv>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumaret::ai {
namespace {

// Decodes one code point of valid UTF-8 at `text[i]`; returns its length.
std::size_t decode(std::string_view text, std::size_t i, char32_t& cp) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return cp = c, 1;
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return n;
}

// Unicode White_Space.
bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The start of the last code point before `end`.
std::size_t previous(std::string_view text, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    char32_t cp;
    const std::size_t n = decode(text, i, cp);
    if (is_space(cp)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::optional<float> parse_float(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || (text.front() == '-' && text.size() > 1 && text[1] == '+')) return std::nullopt;
  float value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out-of-range decimals round to infinity or zero rather than failing.
  if (ec == std::errc::result_out_of_range && end == text.data() + text.size()) {
    const double wide = std::strtod(std::string(text).c_str(), nullptr);
    return static_cast<float>(wide);
  }
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string parse_prompt(std::string_view field) {
  // Only JSON white space may surround the literal; the JSON reader allows
  // exactly that and rejects any other trailing text.
  auto value = nlohmann::json::parse(field, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_string()) return {};
  return value.get<std::string>();
}

void parse_expand(std::string_view command, Request& request) {
  std::array<std::string_view, 4> fields{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (count < 3) {
    const std::size_t space = command.find(' ', start);
    if (space == std::string_view::npos) break;
    fields[count++] = command.substr(start, space - start);
    start = space + 1;
  }
  fields[count++] = command.substr(start);
  if (count > 1) request.seed = static_cast<std::uint32_t>(
                     parse_unsigned(fields[1], std::numeric_limits<std::uint32_t>::max()).value_or(0));
  if (count > 2) request.strength = parse_float(fields[2]).value_or(1.0f);
  if (count > 3) request.prompt = parse_prompt(fields[3]);
}

struct Word {
  std::string_view text;
  bool prefix;
  Command command;
};

constexpr std::array kWords{
    Word{"models", false, Command::models},
    Word{"model-prepare ", true, Command::model_prepare},
    Word{"model-progress ", true, Command::model_progress},
    Word{"model-remove ", true, Command::model_remove},
    Word{"sam-ready", false, Command::sam_ready},
    Word{"sam-prepare", false, Command::sam_prepare},
    Word{"sam-open", false, Command::sam_open},
    Word{"sam-encode ", true, Command::sam_encode},
    Word{"sam-mask ", true, Command::sam_mask},
    Word{"lama-ready", false, Command::lama_ready},
    Word{"lama-best", false, Command::lama_best},
    Word{"lama-prepare", false, Command::lama_prepare},
    Word{"lama-warm", false, Command::lama_warm},
    Word{"lama", false, Command::lama},
    Word{"lama ", true, Command::lama},
    Word{"parts-ready", false, Command::parts_ready},
    Word{"parts-prepare", false, Command::parts_prepare},
    Word{"parts", false, Command::parts},
    Word{"depth-ready", false, Command::depth_ready},
    Word{"depth", false, Command::depth},
    Word{"faces", false, Command::faces},
    Word{"embed ", true, Command::embed},
    Word{"rawdenoise-ready", false, Command::rawdenoise_ready},
    Word{"rawdenoise-prepare", false, Command::rawdenoise_prepare},
    Word{"rawdenoise", false, Command::rawdenoise},
    Word{"expand", false, Command::expand},
    Word{"expand ", true, Command::expand},
};

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    const std::size_t n = decode(text, begin, cp);
    if (!is_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous(text, end);
    char32_t cp;
    decode(text, start, cp);
    if (!is_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Request parse_request(std::string_view line) {
  const std::string_view command = trim(line);
  Request request;
  const Word* match = nullptr;
  for (const Word& word : kWords) {
    if (word.prefix ? command.starts_with(word.text) : command == word.text) {
      match = &word;
      break;
    }
  }
  if (!match) return request;
  const std::string_view rest = match->prefix ? command.substr(match->text.size()) : std::string_view{};
  constexpr auto u32_max = std::numeric_limits<std::uint32_t>::max();
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();

  switch (match->command) {
    case Command::model_prepare:
    case Command::model_progress:
    case Command::model_remove:
      request.name = std::string(trim(rest));
      break;
    case Command::lama:
      request.seed = static_cast<std::uint32_t>(parse_unsigned(trim(rest), u32_max).value_or(0));
      break;
    case Command::sam_encode: {
      std::vector<std::uint32_t> numbers;
      std::size_t start = 0;
      for (;;) {
        const std::size_t space = rest.find(' ', start);
        const auto piece = rest.substr(start, space == std::string_view::npos ? rest.npos : space - start);
        if (auto n = parse_unsigned(piece, u32_max)) numbers.push_back(static_cast<std::uint32_t>(*n));
        if (space == std::string_view::npos) break;
        start = space + 1;
      }
      request.width = numbers.size() > 0 ? numbers[0] : 0;
      request.height = numbers.size() > 1 ? numbers[1] : 0;
      break;
    }
    case Command::sam_mask: {
      const auto words = split_whitespace(rest);
      request.count = words.empty() ? 0 : parse_unsigned(words[0], u64_max).value_or(0);
      request.whole = words.size() > 1 && words[1] == "whole";
      break;
    }
    case Command::embed: {
      auto n = parse_unsigned(rest, u64_max);
      if (!n) return Request{};
      request.count = *n;
      break;
    }
    case Command::expand:
      parse_expand(command, request);
      break;
    default:
      break;
  }
  request.command = match->command;
  return request;
}

unsigned __int128 payload_size(const Request& request) {
  using u128 = unsigned __int128;
  switch (request.command) {
    case Command::sam_encode: return u128(request.width) * request.height * 3;
    case Command::sam_mask: return u128(request.count) * kPointBytes;
    case Command::lama: return kLamaPicture + kLamaMask;
    case Command::parts: return kPartsPicture;
    case Command::depth: return kDepthPicture;
    case Command::faces: return kFacesPicture;
    case Command::embed: return u128(request.count) * kEmbedCrop;
    case Command::rawdenoise: return kRawdenoiseFloats * 4;
    case Command::expand: return kExpandPicture + kExpandMask;
    default: return 0;
  }
}

}  // namespace lumaret::ai
