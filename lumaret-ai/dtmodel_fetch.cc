// Fetching packages into the models directory: verify what is there,
// otherwise download to the part file, verify the closed file, rename.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "lumaret-ai/dtmodel.h"
#include "lumaret-ai/http.h"
#include "lumaret-ai/manifest.h"
#include "lumaret-ai/settings.h"
#include "lumaret-core/log.h"

namespace lumaret::ai {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPiece = 8192;

spdlog::logger& logger() { return lumaret::log::get("lumaret_ai::dtmodel"); }

ModelRef builtin(const char* name) {
  // Digests of the published packages are not known to this build (a
  // release sets them); until then only a manifest entry installs one.
  return ModelRef{name, "release-5.6.0",
                  fmt::format("{}/darktable-org/darktable-ai/releases/download/release-5.6.0/{}.dtmodel",
                              settings::kCodeHost, name),
                  ""};
}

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

struct FileId {
  dev_t dev;
  ino_t ino;
  off_t size;
  std::int64_t mtime_ns;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> regular_file(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000ll + st.st_mtim.tv_nsec};
}

// The part file, opened and exclusively locked for the whole download, so
// that two processes never write it at once. A lock won on a part file that
// was meanwhile renamed into place is worthless, so the path must still
// name the locked file; otherwise the open is retried.
Result<Fd> lock_part(const fs::path& part) {
  for (;;) {
    Fd fd(::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail(errno_error().context(fmt::format("creating {}", part.string())));
    while (::flock(fd.get(), LOCK_EX) != 0)
      if (errno != EINTR) return fail(errno_error().context(fmt::format("locking {}", part.string())));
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

}  // namespace

namespace packages {
const ModelRef& rawdenoise() {
  static const ModelRef ref = builtin("rawdenoise-nind");
  return ref;
}
const ModelRef& sam() {
  static const ModelRef ref = builtin("mask-object-sam21-small");
  return ref;
}
}  // namespace packages

Result<fs::path> ModelRef::fetch(const fs::path& models_dir) const {
  auto source = manifest::package_source(name, url, sha256);
  if (!source) return std::unexpected(std::move(source.error()));
  if (source->sha256.empty() || source->url.empty())
    return fail("{}.dtmodel cannot be installed: this build does not set its SHA-256 digest "
                "(LUMARET_MODEL_MANIFEST can give it)",
                name);
  const std::string& expected = source->sha256;
  const std::string& address = source->url;

  const fs::path path = models_dir / fmt::format("{}.dtmodel", name);
  const auto seen = regular_file(path);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    auto digest = sha256_file(path);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (*digest == expected) return path;
    logger().warn("{}: SHA-256 mismatch ({}), downloading again", path.string(), *digest);
  }

  std::error_code code;
  if (!models_dir.empty()) fs::create_directories(models_dir, code);
  if (code) return fail(system_error(code).context(fmt::format("creating {}", models_dir.string())));

  const fs::path part = models_dir / fmt::format("{}.dtmodel.part", name);
  auto lock = lock_part(part);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // While this process waited for the lock, another may have installed it.
  if (const auto now = regular_file(path); now && now != seen) {
    auto digest = sha256_file(path);
    if (digest && *digest == expected) {
      ::unlink(part.c_str());
      return path;
    }
  }

  logger().info("downloading {} → {}", address, path.string());
  const int fd = lock->get();
  http::Options options{.piece_size = kPiece, .ca_file = source->ca_file, .on_body = nullptr};
  // The part file is emptied only once the server has said yes.
  options.on_body = [&]() -> Status {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0)
      return fail(errno_error().context(fmt::format("creating {}", part.string())));
    return {};
  };
  auto got = http::get(address, options, [&](std::span<const std::uint8_t> piece) { return write_all(fd, piece); });
  if (!got) {
    // A refused request leaves no file: the part file only exists for the lock.
    if (got.error().stage == http::Failure::Stage::request) ::unlink(part.c_str());
    return fail(std::move(got.error().error));
  }

  auto digest = sha256_file(part);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (*digest != expected) {
    ::unlink(part.c_str());
    return fail("{}: SHA-256 {} does not match the release ({})", address, *digest, expected);
  }
  fs::rename(part, path, code);
  if (code) return fail(system_error(code));
  return path;
}

}  // namespace lumaret::ai
