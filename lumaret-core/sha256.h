// SHA-256: of bytes as they arrive, and of a whole file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "lumaret-core/result.h"

struct sha256_ctx;

namespace lumaret {

// An incremental SHA-256.
class Sha256 {
 public:
  Sha256();

  void update(std::span<const std::uint8_t> bytes);
  // 64 lowercase hexadecimal digits. Ends the computation: no update after it.
  std::string hex_digest();

 private:
  struct Free {
    void operator()(sha256_ctx* context) const;
  };

  std::unique_ptr<sha256_ctx, Free> context_;
};

// The SHA-256 of the whole file at `path`, as 64 lowercase hexadecimal
// digits, read in pieces of 1 MiB. Fails with the context "opening {path}"
// or "reading {path}" over the system's text.
Result<std::string> sha256_file(const std::filesystem::path& path);

// 64 lowercase hexadecimal digits, two per byte, in byte order.
std::string hex(std::span<const std::uint8_t, 32> digest);

}  // namespace lumaret
