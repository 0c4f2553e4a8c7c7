#include "lumaret-ai/download.h"

#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "lumaret-ai/http.h"
#include "lumaret-ai/manifest.h"
#include "lumaret-ai/models_dir.h"
#include "lumaret-core/log.h"

namespace lumaret::ai {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPiece = 1 << 20;

spdlog::logger& logger() { return log::get("lumaret_ai::download"); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(std::span<const std::uint8_t> bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
  std::string hex_digest() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size);
    return hex(digest);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Which file a path names, to notice that another process replaced it.
struct FileId {
  dev_t dev;
  ino_t ino;
  off_t size;
  std::int64_t mtime_ns;
  bool operator==(const FileId&) const = default;
};

FileId file_id(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000ll + st.st_mtim.tv_nsec};
}

// A regular file's identity; nullopt when the path is absent or no regular file.
std::optional<FileId> regular_file(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return file_id(st);
}

Result<std::string> hash_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_error());
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 sha;
  std::vector<std::uint8_t> piece(kPiece);
  for (;;) {
    const ssize_t n = ::read(fd.get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_error());
    if (n == 0) return sha.hex_digest();
    sha.update(std::span(piece.data(), static_cast<std::size_t>(n)));
  }
}

// Whether an existing file is the verified one; a path that is no regular
// file counts as missing.
Result<bool> verified(const fs::path& path, const std::string& sha256) {
  if (!regular_file(path)) return false;
  auto digest = hash_file(path);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return *digest == sha256;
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

// The part file, opened and exclusively locked. A lock taken on a part file
// that was meanwhile renamed or removed is worthless, so the path is checked
// to still name the locked file, and the open is retried when it does not.
Result<Fd> lock_part(const fs::path& part) {
  for (;;) {
    Fd fd(::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail(errno_error().context(fmt::format("opening {}", part.string())));
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return fail(errno_error().context(fmt::format("locking {}", part.string())));
    }
    struct stat held, named;
    if (::fstat(fd.get(), &held) == 0 && ::stat(part.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
  }
}

// One download of `url` into the locked part file, hashed as it arrives.
Status attempt(int fd, const fs::path& part, const std::string& url, const ModelFile& file,
               const fs::path& ca_file) {
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0)
    return fail(errno_error().context(fmt::format("opening {}", part.string())));
  Sha256 sha;
  http::Options options{.piece_size = kPiece, .ca_file = ca_file, .on_body = nullptr};
  auto got = http::get(url, options, [&](std::span<const std::uint8_t> piece) -> Status {
    sha.update(piece);
    return context(write_all(fd, piece), fmt::format("writing {}", part.string()));
  });
  if (!got) {
    Error error = std::move(got.error().error);
    if (got.error().stage == http::Failure::Stage::request) error.context("model download");
    return fail(std::move(error));
  }
  const std::string digest = sha.hex_digest();
  if (digest != file.sha256) return fail("checksum {} does not match", digest);
  return {};
}

// The chain on one line, outermost first, for log records.
std::string one_line(const Error& error) {
  std::string text;
  for (auto it = error.chain().rbegin(); it != error.chain().rend(); ++it) {
    if (!text.empty()) text += ": ";
    text += *it;
  }
  return text;
}

}  // namespace

Result<fs::path> ensure_model(const ModelFile& builtin) {
  auto source = manifest::file_source(builtin);
  if (!source) return std::unexpected(std::move(source.error()));
  const ModelFile& file = source->file;
  if (file.sha256.empty() || (file.url.empty() && file.fallback_url.empty())) {
    const std::string missing = file.missing.empty() ? "its SHA-256 digest or address" : file.missing;
    return fail("{} cannot be installed: this build does not set {} (LUMARET_MODEL_MANIFEST can give them)",
                file.name, missing);
  }

  const fs::path dir = models_dir();
  const fs::path target = dir / file.name;
  const auto seen = regular_file(target);
  auto ok = verified(target, file.sha256);
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (*ok) return target;

  std::error_code ec;
  if (!dir.empty()) fs::create_directories(dir, ec);
  if (ec) return fail(system_error(ec));

  const fs::path part = part_path(target);
  auto lock = lock_part(part);
  if (!lock) return fail(std::move(lock.error()).context(fmt::format("{}: download", file.name)));

  // While this process waited for the lock, another may have installed it.
  if (const auto now = regular_file(target); now && now != seen) {
    ok = verified(target, file.sha256);
    if (!ok || *ok) ::unlink(part.c_str());
    if (!ok) return std::unexpected(std::move(ok.error()));
    if (*ok) return target;
  }

  std::optional<Error> last;
  for (const std::string* url : {&file.url, &file.fallback_url}) {
    if (url->empty()) continue;
    logger().info("downloading {} to {}", *url, target.string());
    auto done = attempt(lock->get(), part, *url, file, source->ca_file);
    if (done) {
      last.reset();
      break;
    }
    logger().warn("download of {} failed: {}", *url, one_line(done.error()));
    last = std::move(done.error());
  }
  if (last) {
    ::unlink(part.c_str());
    return fail(std::move(*last).context(fmt::format("{}: download", file.name)));
  }
  fs::rename(part, target, ec);
  if (ec) return fail(system_error(ec));
  return target;
}

std::string hex(std::span<const std::uint8_t, 32> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (auto byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

fs::path part_path(const fs::path& file) {
  auto part = file;
  part.replace_extension("part");
  return part;
}

}  // namespace lumaret::ai
