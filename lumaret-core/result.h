// Error values shared by the helpers: a root cause and the contexts added
// around it on the way up. Replies show the outermost message; fatal errors
// print the whole chain.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace lumaret {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Adds a context around everything held so far; it becomes the outermost message.
  Error& context(std::string message) & {
    chain_.push_back(std::move(message));
    return *this;
  }
  Error&& context(std::string message) && {
    chain_.push_back(std::move(message));
    return std::move(*this);
  }

  // The last-added context (or the root cause when none was added).
  const std::string& message() const { return chain_.back(); }
  // The innermost message: the library's or system's own words.
  const std::string& root() const { return chain_.front(); }
  // Messages from the root cause outwards.
  const std::vector<std::string>& chain() const { return chain_; }

  // "message", then for errors with causes a blank line, "Caused by:" and one
  // indented line per cause, outermost cause first.
  std::string describe() const;

  // The whole chain on one line, outermost first, joined by ": ": for log
  // records and for messages that quote an error whole. Empty links, and
  // marks (links that begin with kMark, by which a caller tags an error for
  // its own test), say nothing and are left out.
  std::string one_line() const;
  static constexpr char kMark = '\x1f';

 private:
  std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// An error whose root is the system's text for `code`.
inline Error system_error(std::error_code code) { return Error(code.message()); }
// The same for the current errno.
Error errno_error();

// Wraps a failed result in one more context; a success passes through.
template <class T>
Result<T> context(Result<T> result, std::string message) {
  if (!result) result.error().context(std::move(message));
  return result;
}

}  // namespace lumaret
