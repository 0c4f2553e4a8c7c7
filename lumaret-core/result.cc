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

Error errno_error() { return Error(std::strerror(errno)); }

}  // namespace lumaret
