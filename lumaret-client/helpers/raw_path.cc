#include "lumaret-client/helpers/raw_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "lumaret-core/utf8.h"

namespace lumaret::client {
namespace {

bool sendable(std::string_view path) {
  return is_valid_utf8(path) && path.find_first_of("\r\n") == std::string_view::npos;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

Result<RawPath> RawPath::make(const std::string& path) {
  std::error_code error;
  std::string absolute = std::filesystem::absolute(path, error).string();
  if (error) absolute = path;
  if (sendable(absolute)) return RawPath(absolute, absolute, "");
  // The link keeps the file's extension, which a RAW engine may read as a
  // hint of the format, as far as it is sendable itself.
  std::string extension = std::filesystem::path(path).extension().string();
  if (!sendable(extension)) extension.clear();
  std::string last_reason = "no temporary directory";
  for (const char* base : {static_cast<const char*>(std::getenv("TMPDIR")), "/tmp"}) {
    if (!base || !*base || !sendable(base)) continue;
    std::string folder = (std::filesystem::path(base) / "lumaret-raw-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
      last_reason = std::strerror(errno);
      continue;
    }
    const std::string link = folder + "/picture" + extension;
    if (::symlink(absolute.c_str(), link.c_str()) != 0) {
      last_reason = std::strerror(errno);
      ::rmdir(folder.c_str());
      continue;
    }
    return RawPath(link, absolute, folder);
  }
  return fail(Error(last_reason).context("making a link for " + path));
}

RawPath::RawPath(RawPath&& other) noexcept
    : wire_(std::move(other.wire_)), original_(std::move(other.original_)), folder_(std::exchange(other.folder_, "")) {}

RawPath::~RawPath() {
  if (folder_.empty()) return;
  ::unlink(wire_.c_str());
  ::rmdir(folder_.c_str());
}

Error RawPath::told_of_original(const Error& error) const {
  if (folder_.empty()) return error;
  Error told(replaced(error.root(), wire_, original_));
  const auto& chain = error.chain();
  for (std::size_t i = 1; i < chain.size(); ++i) told.context(replaced(chain[i], wire_, original_));
  return told;
}

}  // namespace lumaret::client
