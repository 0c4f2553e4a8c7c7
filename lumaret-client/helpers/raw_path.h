// The path of a file as the RAW helper can be asked about it. Its request
// line must be UTF-8 and ends at a line break, but a file name is bytes: for
// a path that is not UTF-8 or holds a line break, the helper is given a
// symbolic link with a plain name, in a private folder (mode 0700) of the
// temporary directory, removed with this object.
#pragma once

#include <string>

#include "lumaret-core/result.h"

namespace lumaret::client {

class RawPath {
 public:
  // `path` as given by the user. Fails only when no link can be made
  // ("making a link for {path}" around the reason).
  static Result<RawPath> make(const std::string& path);

  RawPath(RawPath&& other) noexcept;
  RawPath& operator=(RawPath&&) = delete;
  RawPath(const RawPath&) = delete;
  ~RawPath();

  // What goes on the request line: the absolute path, or the link's.
  const std::string& wire() const { return wire_; }
  // An error of the helper's about wire(), told of the absolute path again.
  Error told_of_original(const Error& error) const;

 private:
  RawPath(std::string wire, std::string original, std::string folder)
      : wire_(std::move(wire)), original_(std::move(original)), folder_(std::move(folder)) {}
  std::string wire_;
  std::string original_;  // the absolute path
  std::string folder_;    // the private folder; empty without a link
};

}  // namespace lumaret::client
