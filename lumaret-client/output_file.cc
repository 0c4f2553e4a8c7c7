#include "lumaret-client/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lumaret-client/usage.h"
#include "lumaret-core/fd.h"

namespace lumaret::client {
namespace {

std::atomic<unsigned> temp_count{0};

// Writes to an open file and closes it, reporting what close reports too.
Status write_and_close(int fd, std::span<const std::uint8_t> bytes, bool sync) {
  Status done = write_all(fd, bytes);
  if (done && sync && ::fsync(fd) != 0 && errno != EINVAL) done = fail(errno_error());
  if (::close(fd) != 0 && done) done = fail(errno_error());
  return done;
}

Status write_whole(const std::string& path, std::span<const std::uint8_t> bytes, Existing existing) {
  struct stat there {};
  if (existing == Existing::Keep && ::lstat(path.c_str(), &there) == 0) return fail(Error(std::strerror(EEXIST)));
  const std::string target = write_target(path);
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return fail(Error(std::strerror(EISDIR)));
  if (exists && !S_ISREG(old.st_mode)) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return fail(errno_error());
    return write_and_close(fd, bytes, false);
  }
  // A file the user may not write stays protected, as an open for writing would keep it.
  if (exists && ::access(target.c_str(), W_OK) != 0) return fail(errno_error());

  const std::filesystem::path target_path(target);
  const std::filesystem::path dir = target_path.has_parent_path() ? target_path.parent_path() : ".";
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = (dir / fmt::format(".{}.lumaret-{}-{}", target_path.filename().string(), ::getpid(), temp_count++)).string();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fail(errno_error());
  }
  if (fd < 0) return fail(errno_error());
  if (exists) (void)::fchmod(fd, old.st_mode & 07777);
  Status done = write_and_close(fd, bytes, true);
  if (done && existing == Existing::Keep) {
    // A link, unlike a rename, fails when the name has been taken meanwhile.
    if (::link(temp.c_str(), target.c_str()) != 0) done = fail(errno_error());
  } else if (done && ::rename(temp.c_str(), target.c_str()) != 0) {
    done = fail(errno_error());
  }
  if (done && existing == Existing::Keep) ::unlink(temp.c_str());
  if (!done) ::unlink(temp.c_str());
  return done;
}

}  // namespace

Status write_file_whole(const std::string& path, std::span<const std::uint8_t> bytes, Existing existing) {
  return context(write_whole(path, bytes, existing), "writing " + path);
}

std::optional<FileId> file_id(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileId{status.st_dev, status.st_ino};
}

bool same_file(const std::string& a, const std::string& b) {
  const auto id = file_id(a);
  return id && id == file_id(b);
}

std::string write_target(const std::string& path) {
  std::filesystem::path at = path;
  // As many links as the system itself follows.
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code error;
    if (!std::filesystem::is_symlink(at, error)) break;
    const auto next = std::filesystem::read_symlink(at, error);
    if (error) break;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at.string();
}

namespace {

// The write target with ".." and links in its folders resolved, so that
// two spellings of a file not there yet compare equal.
std::string target_name(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(write_target(path), error);
  auto full = std::filesystem::weakly_canonical(absolute, error);
  if (error) full = absolute.lexically_normal();
  return full.string();
}

}  // namespace

Status refuse_same_outputs(std::span<const std::string> outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i)
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      const std::string &a = outputs[i], &b = outputs[j];
      if (!same_file(a, b) && target_name(a) != target_name(b)) continue;
      if (a == b) return fail(usage_error(fmt::format("{} is named twice as an output; give each output its own name", a)));
      return fail(usage_error(fmt::format("{} and {} are the same file; give each output its own name", a, b)));
    }
  return {};
}

Status refuse_inputs_as_outputs(std::span<const std::string> outputs, std::span<const std::string> inputs) {
  for (const auto& output : outputs)
    for (const auto& input : inputs)
      if (same_file(output, input)) {
        if (output == input)
          return fail(usage_error(fmt::format("{} is both an input and an output; give the output another name", output)));
        return fail(usage_error(
            fmt::format("{} is the same file as the input {}; give the output another name", output, input)));
      }
  return {};
}

}  // namespace lumaret::client
