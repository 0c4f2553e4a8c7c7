#include "lumaret-core/result.h"

#include <cerrno>
#include <cstring>

namespace lumaret {

std::string Error::describe() const {
  std::string text = message();
  if (chain_.size() > 1) {
    text += "\n\nCaused by:";
    for (auto it = chain_.rbegin() + 1; it != chain_.rend(); ++it) text += "\n    " + *it;
  }
  return text;
}

std::string Error::one_line() const {
  std::string text;
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    if (it->empty() || it->front() == kMark) continue;
    if (!text.empty()) text += ": ";
    text += *it;
  }
  return text;
}

Error errno_error() { return Error(std::strerror(errno)); }

}  // namespace lumaret
