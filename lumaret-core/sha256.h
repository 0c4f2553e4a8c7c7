// SHA-256 with OpenSSL: of bytes as they arrive, and of a whole file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "lumaret-core/result.h"

struct SHA256state_st;

namespace lumaret {

// An incremental SHA-256. Every step checks OpenSSL's return code; a failure
// carries OpenSSL's own reason under the context "computing SHA-256".
class Sha256 {
 public:
  static Result<Sha256> create();

  Status update(std::span<const std::uint8_t> bytes);
  // 64 lowercase hexadecimal digits. Ends the computation: no update after it.
  Result<std::string> hex_digest();

 private:
  struct Free {
    void operator()(SHA256state_st* context) const;
  };
  explicit Sha256(std::unique_ptr<SHA256state_st, Free> context) : context_(std::move(context)) {}

  std::unique_ptr<SHA256state_st, Free> context_;
};

// The SHA-256 of the whole file at `path`, as 64 lowercase hexadecimal
// digits, read in pieces of 1 MiB. Fails with the context "opening {path}"
// or "reading {path}" over the system's text.
Result<std::string> sha256_file(const std::filesystem::path& path);

// 64 lowercase hexadecimal digits, two per byte, in byte order.
std::string hex(std::span<const std::uint8_t, 32> digest);

}  // namespace lumaret
