// libcrypto, which the AI helper loads anyway for libcurl's TLS: one SHA-256
// in the process. It runs the processor's SHA instructions where there are
// any. Only the programs that hash link it (the sha256 target).
#include "lumaret-core/sha256.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "lumaret-core/fd.h"
#include "lumaret-core/platform/system.h"

namespace lumaret {
namespace {

constexpr std::size_t kFilePiece = 1 << 20;

}  // namespace

void Sha256::Free::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  failed_ = !context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!failed_ && !bytes.empty()) failed_ = EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1;
}

std::string Sha256::hex_digest() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  if (failed_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1 || size != digest.size()) {
    failed_ = true;
    return {};
  }
  return hex(digest);
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(errno_error().context(fmt::format("opening {}", path.string())));
  return sha256_fd(fd.get(), path);
}

Result<std::string> sha256_fd(int fd, const std::filesystem::path& path) {
  core::platform::advise_sequential(fd);
  Sha256 sha;
  std::vector<std::uint8_t> piece(kFilePiece);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, piece.data(), piece.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno_error().context(fmt::format("reading {}", path.string())));
    if (got == 0) {
      std::string digest = sha.hex_digest();
      if (digest.empty()) return fail("hashing {}: SHA-256 failed in libcrypto", path.string());
      return digest;
    }
    sha.update(std::span(piece.data(), static_cast<std::size_t>(got)));
    at += got;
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
