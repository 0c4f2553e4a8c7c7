/*
 * Splits a request line at its first TAB and turns the field before it into a kind, a size limit
 * and, for a region, four numbers. Only a missing TAB gives no request: an unreadable size becomes
 * the default and a malformed region stays empty, so the request loop still has something to
 * answer.
 */
#include "lumaret-raw-helper/request.h"

#include <charconv>

#include "lumaret-core/numbers.h"

namespace lumaret::raw {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::uint32_t parse_long_side(std::string_view field) {
  return core::parse_unsigned<std::uint32_t>(field).value_or(kDefaultLongSide);
}

std::vector<double> decimal_tokens(std::string_view text) {
  std::vector<double> numbers;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_blank(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_blank(text[at])) ++at;
    if (at > start)
      if (const auto number = core::parse_decimal<double>(text.substr(start, at - start))) numbers.push_back(*number);
  }
  return numbers;
}

std::optional<Request> parse_request(std::string_view line) {
  const auto tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const std::string_view field = line.substr(0, tab);
  Request request;
  request.path = std::string(line.substr(tab + 1));
  if (field == "kelvin") {
    request.kind = Request::Kind::Kelvin;
  } else if (field == "untouched") {
    request.kind = Request::Kind::Untouched;
    request.max_long_side = kNoScaling;
  } else if (field.substr(0, 6) == "region") {
    request.kind = Request::Kind::Region;
    request.max_long_side = kNoScaling;
    // Tokens that do not parse are dropped, so "region 0 0 half 1" yields three numbers and leaves
    // the region unset, while "region 0 0 0.5 1" fills it.
    const auto numbers = decimal_tokens(field.substr(6));
    if (numbers.size() == 4) request.region = core::apple_raw::RegionRequest{numbers[0], numbers[1], numbers[2], numbers[3]};
  } else {
    request.max_long_side = parse_long_side(field);
  }
  return request;
}

std::string shortest_decimal(float value) {
  char text[64];
  // Fixed notation needs up to 39 digits before the point for the largest float, which still fits
  // here.
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (error != std::errc()) return "nan";
  return std::string(text, end);
}

}  // namespace lumaret::raw
