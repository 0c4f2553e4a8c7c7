#include "lumaret-client/usage.h"

namespace lumaret::client {
namespace {
// The root of a usage error's chain; never shown.
constexpr std::string_view kUsageMark = "\x1fusage";
}  // namespace

Error usage_error(std::string message) { return Error(std::string(kUsageMark)).context(std::move(message)); }

bool is_usage_error(const Error& error) { return error.root() == kUsageMark; }

std::string one_line(const Error& error) {
  std::string text;
  const auto& chain = error.chain();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it->empty() || *it == kUsageMark) continue;
    if (!text.empty()) text += ": ";
    text += *it;
  }
  return text;
}
}  // namespace lumaret::client
