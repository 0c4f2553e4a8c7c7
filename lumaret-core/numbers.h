// Reading decimal numbers from request text and the environment.
#pragma once

#include <charconv>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace lumaret::core {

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
