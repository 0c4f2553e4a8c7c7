// SHA-256: of bytes as they arrive, and of a whole file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "lumaret-core/result.h"

struct evp_md_ctx_st;

namespace lumaret {

// An incremental SHA-256, over OpenSSL's libcrypto.
class Sha256 {
 public:
  Sha256();

  void update(std::span<const std::uint8_t> bytes);
  // 64 lowercase hexadecimal digits. Ends the computation: no update after
  // it. Empty, so that it matches no digest, if libcrypto failed on the way
  // (out of memory, or SHA-256 refused by its configuration).
  std::string hex_digest();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };

  std::unique_ptr<evp_md_ctx_st, Free> context_;
  bool failed_ = false;
};

// The SHA-256 of the whole file at `path`, as 64 lowercase hexadecimal
// digits, read in pieces of 1 MiB. Fails with the context "opening {path}"
// or "reading {path}" over the system's text, or with "hashing {path}" when
// libcrypto failed.
Result<std::string> sha256_file(const std::filesystem::path& path);
// The same over the open file `fd`, read from its start with positioned
// reads (its offset is left alone); `path` names it in messages.
Result<std::string> sha256_fd(int fd, const std::filesystem::path& path);

// 64 lowercase hexadecimal digits, two per byte, in byte order.
std::string hex(std::span<const std::uint8_t, 32> digest);

}  // namespace lumaret
