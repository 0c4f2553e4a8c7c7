// Nettle rather than OpenSSL's libcrypto: libcrypto costs each process about
// 1.5 MiB of resident pages just to load (its relocation tables), and the
// helper hashes its model file at every open. Nettle runs the processor's
// SHA instructions too, in a library a tenth the size.
#include "lumaret-core/sha256.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include "lumaret-core/fd.h"
#include "lumaret-core/platform/system.h"

namespace lumaret {
namespace {

constexpr std::size_t kFilePiece = 1 << 20;

}  // namespace

void Sha256::Free::operator()(sha256_ctx* context) const { delete context; }

Sha256::Sha256() : context_(new sha256_ctx) { sha256_init(context_.get()); }

void Sha256::update(std::span<const std::uint8_t> bytes) { sha256_update(context_.get(), bytes.size(), bytes.data()); }

std::string Sha256::hex_digest() {
  static_assert(SHA256_DIGEST_SIZE == 32);
  std::array<std::uint8_t, 32> digest{};
  sha256_digest(context_.get(), digest.size(), digest.data());
  return hex(digest);
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(errno_error().context(fmt::format("opening {}", path.string())));
  core::platform::advise_sequential(fd.get());
  Sha256 sha;
  std::vector<std::uint8_t> piece(kFilePiece);
  for (;;) {
    const ssize_t got = ::read(fd.get(), piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno_error().context(fmt::format("reading {}", path.string())));
    if (got == 0) return sha.hex_digest();
    sha.update(std::span(piece.data(), static_cast<std::size_t>(got)));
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
