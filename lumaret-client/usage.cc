#include "lumaret-client/usage.h"

namespace lumaret::client {
namespace {
// The root of a usage error's chain: a mark, which Error::one_line never shows.
constexpr std::string_view kUsageMark = "\x1fusage";
static_assert(kUsageMark.front() == Error::kMark);
}  // namespace

Error usage_error(std::string message) { return Error(std::string(kUsageMark)).context(std::move(message)); }

bool is_usage_error(const Error& error) { return error.root() == kUsageMark; }

}  // namespace lumaret::client
