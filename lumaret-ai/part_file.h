// Staged writes into the models directory, shared by single-file downloads
// and package fetches: the locked part file, complete writes, SHA-256, and
// the identity of a file another process may replace.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "lumaret-core/result.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace lumaret::ai {

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd();
  int get() const { return fd_; }

 private:
  int fd_;
};

// Which file a path names, to notice that another process replaced it.
struct FileId {
  dev_t dev;
  ino_t ino;
  off_t size;
  std::int64_t mtime_ns;
  bool operator==(const FileId&) const = default;
};

// A regular file's identity; nullopt when the path is absent or not a regular file.
std::optional<FileId> regular_file(const std::filesystem::path& path);

// The part file, opened (created if missing) and exclusively locked for the
// caller's whole download, so two processes never write it at once. A lock
// won on a part file that was meanwhile renamed or removed is worthless, so
// the path must still name the locked file; otherwise the open is retried.
// An open failure carries the context "{verb} {part}".
Result<Fd> lock_part(const std::filesystem::path& part, std::string_view verb);

// Writes all of `bytes`, retrying interrupted writes; a write that accepts no
// bytes is an error.
Status write_all(int fd, std::span<const std::uint8_t> bytes);

// Incremental SHA-256 with OpenSSL.
class Sha256 {
 public:
  Sha256();
  void update(std::span<const std::uint8_t> bytes);
  // 64 lowercase hexadecimal digits.
  std::string hex_digest();

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

}  // namespace lumaret::ai
