// OpenSSL's direct SHA-256 functions rather than EVP: EVP's first use in a
// process loads the configuration and every digest of the default provider,
// about 3 ms and 2 MiB of resident pages, for the same assembly underneath.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "lumaret-core/sha256.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <unistd.h>

#include "lumaret-core/fd.h"
#include "lumaret-core/platform/system.h"

namespace lumaret {
namespace {

constexpr std::size_t kFilePiece = 1 << 20;

// OpenSSL's reason for the failure just reported, with the queue cleared.
Error openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error("OpenSSL gave no reason");
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return Error(text);
}

std::unexpected<Error> digest_failed() { return fail(openssl_error().context("computing SHA-256")); }

}  // namespace

void Sha256::Free::operator()(SHA256state_st* context) const { delete context; }

Result<Sha256> Sha256::create() {
  std::unique_ptr<SHA256state_st, Free> context(new SHA256_CTX);
  if (SHA256_Init(context.get()) != 1) return digest_failed();
  return Sha256(std::move(context));
}

Status Sha256::update(std::span<const std::uint8_t> bytes) {
  if (SHA256_Update(context_.get(), bytes.data(), bytes.size()) != 1) return digest_failed();
  return {};
}

Result<std::string> Sha256::hex_digest() {
  static_assert(SHA256_DIGEST_LENGTH == 32);
  std::array<std::uint8_t, 32> digest{};
  if (SHA256_Final(digest.data(), context_.get()) != 1) return digest_failed();
  return hex(digest);
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(errno_error().context(fmt::format("opening {}", path.string())));
  core::platform::advise_sequential(fd.get());
  auto sha = Sha256::create();
  if (!sha) return fail(std::move(sha.error()));
  std::vector<std::uint8_t> piece(kFilePiece);
  for (;;) {
    const ssize_t got = ::read(fd.get(), piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno_error().context(fmt::format("reading {}", path.string())));
    if (got == 0) return sha->hex_digest();
    if (auto done = sha->update(std::span(piece.data(), static_cast<std::size_t>(got))); !done) return fail(done.error());
  }
}

std::string hex(std::span<const std::uint8_t, 32> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (const std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace lumaret
