// Reading decimal numbers from request lines, the command line and the
// environment. Each form states exactly what it accepts: the callers' rules
// differ on signs and on out-of-range values.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace lumaret::core {

// The whole of `text` as an unsigned decimal integer of type T: ASCII digits
// only, at least one; no sign, space or base prefix. Nothing when the value
// does not fit T.
template <std::unsigned_integral T>
std::optional<T> parse_digits(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// As parse_digits after one optional leading "+": counts, sizes and seeds in
// request lines.
template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_digits<T>(text);
}

// The whole of `text` as a finite decimal number: an optional "-" (no "+"),
// digits with an optional point and exponent. Infinity, nan, hexadecimal and
// a magnitude T cannot hold (too large or too small) are refused.
template <std::floating_point T>
std::optional<T> parse_finite(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The whole of `text` read as a decimal floating-point number: an optional
// sign, digits with an optional point and exponent, or "inf", "infinity",
// "nan" in any case. Nothing else may surround it; hexadecimal is refused.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  // from_chars takes no '+', but a lone leading one is a valid sign here.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // Out-of-range magnitudes read as infinity or zero, as a decimal parser rounds.
  if (error == std::errc::result_out_of_range) {
    const bool negative = text.front() == '-';
    const auto mantissa_end = text.find_first_of("eE");
    bool nonzero = false;
    for (char c : text.substr(0, mantissa_end))
      if (c >= '1' && c <= '9') nonzero = true;
    const bool tiny = mantissa_end != std::string_view::npos && text.find('-', mantissa_end) != std::string_view::npos;
    if (end != text.data() + text.size()) return std::nullopt;
    if (!nonzero || tiny) return negative ? -T(0) : T(0);
    return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace lumaret::core
