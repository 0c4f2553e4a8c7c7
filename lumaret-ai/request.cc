#include "lumaret-ai/request.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumaret-core/numbers.h"
#include "lumaret-core/utf8.h"

namespace lumaret::ai {
namespace {

std::string parse_prompt(std::string_view field) {
  // Only JSON white space may surround the literal; the JSON reader allows
  // exactly that and rejects any other trailing text, except after a NUL byte,
  // which it takes for the end of the text.
  if (field.find('\0') != std::string_view::npos) return {};
  auto value = nlohmann::json::parse(field, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_string()) return {};
  return value.get<std::string>();
}

}  // namespace

bool parse_name(std::string_view rest, Request& request) {
  request.name = std::string(trim_white_space(rest));
  return true;
}

bool parse_seed(std::string_view rest, Request& request) {
  request.seed = core::parse_unsigned<std::uint32_t>(trim_white_space(rest)).value_or(0);
  return true;
}

bool parse_size(std::string_view rest, Request& request) {
  std::uint32_t numbers[2] = {0, 0};
  std::size_t kept = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = rest.find(' ', start);
    const auto piece = rest.substr(start, space == std::string_view::npos ? rest.npos : space - start);
    if (auto n = core::parse_unsigned<std::uint32_t>(piece); n && kept < 2) numbers[kept++] = *n;
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  request.width = numbers[0];
  request.height = numbers[1];
  return true;
}

bool parse_points(std::string_view rest, Request& request) {
  const auto words = split_white_space(rest);
  request.count = words.empty() ? 0 : core::parse_unsigned<std::uint64_t>(words[0]).value_or(0);
  request.whole = words.size() > 1 && words[1] == "whole";
  return true;
}

bool parse_count(std::string_view rest, Request& request) {
  const auto n = core::parse_unsigned<std::uint64_t>(rest);
  if (!n) return false;
  request.count = *n;
  return true;
}

// Fields at single spaces: the seed, the strength, then the prompt taking the
// remainder, spaces included.
bool parse_expand(std::string_view rest, Request& request) {
  const std::size_t seed_end = rest.find(' ');
  request.seed = core::parse_unsigned<std::uint32_t>(rest.substr(0, seed_end)).value_or(0);
  if (seed_end == std::string_view::npos) return true;
  rest.remove_prefix(seed_end + 1);
  const std::size_t strength_end = rest.find(' ');
  request.strength = core::parse_decimal<float>(rest.substr(0, strength_end)).value_or(1.0f);
  if (strength_end == std::string_view::npos) return true;
  request.prompt = parse_prompt(rest.substr(strength_end + 1));
  return true;
}

Request parse_request(std::string_view line, std::span<const Command> commands) {
  const std::string_view text = trim_white_space(line);
  const std::size_t space = text.find(' ');
  const std::string_view word = text.substr(0, space);
  const bool has_arguments = space != std::string_view::npos;
  const auto row = std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.word == word; });
  if (row == commands.end()) return {};
  const bool fits = has_arguments ? row->arguments != Arguments::None : row->arguments != Arguments::Required;
  if (!fits) return {};
  Request request;
  if (has_arguments && row->parse && !row->parse(text.substr(space + 1), request)) return {};
  request.command = &*row;
  return request;
}

unsigned __int128 payload_size(const Request& request) {
  if (!request.command || !request.command->payload) return 0;
  return request.command->payload(request);
}

}  // namespace lumaret::ai
