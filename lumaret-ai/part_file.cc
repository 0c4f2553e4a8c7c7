#include "lumaret-ai/part_file.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lumaret-ai/download.h"

namespace lumaret::ai {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileId> regular_file(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000ll + st.st_mtim.tv_nsec};
}

Result<Fd> lock_part(const std::filesystem::path& part, std::string_view verb) {
  for (;;) {
    Fd fd(::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail(errno_error().context(fmt::format("{} {}", verb, part.string())));
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return fail(errno_error().context(fmt::format("locking {}", part.string())));
    }
    struct stat held, named;
    if (::fstat(fd.get(), &held) == 0 && ::stat(part.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
  }
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_error());
    if (n == 0) return fail("write accepted no bytes");
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }

void Sha256::update(std::span<const std::uint8_t> bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }

std::string Sha256::hex_digest() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size);
  return hex(digest);
}

}  // namespace lumaret::ai
