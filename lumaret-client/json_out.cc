#include "lumaret-client/json_out.h"

#include <cmath>
#include <cstdint>

#include "lumaret-core/utf8.h"

namespace lumaret::client {

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 3; ++i)
      group = group << 8 | (i < n ? static_cast<std::uint8_t>(bytes[at + i]) : 0u);
    for (std::size_t i = 0; i < 4; ++i) text += i <= n ? kDigits[(group >> (18 - 6 * i)) & 63] : '=';
  }
  return text;
}

Json name_json(std::string_view name) {
  if (is_valid_utf8(name)) return std::string(name);
  return Json{{"bytes", base64(name)}};
}

Json message_json(std::string_view text) { return utf8_lossy(text); }

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Dividing the rounded whole number gives the double that prints as those
// decimals.
double decimals(double value, int places) {
  const double factor = std::pow(10.0, places);
  return std::round(value * factor) / factor;
}

}  // namespace lumaret::client
