#include "lumaret-ai/download.h"

#include <optional>

#include <unistd.h>

#include "lumaret-ai/http.h"
#include "lumaret-ai/manifest.h"
#include "lumaret-ai/model_paths.h"
#include "lumaret-ai/models_dir.h"
#include "lumaret-ai/part_file.h"
#include "lumaret-core/log.h"
#include "lumaret-core/sha256.h"

namespace lumaret::ai {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPiece = 1 << 20;

spdlog::logger& logger() { return log::get("lumaret_ai::download"); }

// The chain on one line, outermost first, for log records.
std::string one_line(const Error& error) {
  std::string text;
  for (auto it = error.chain().rbegin(); it != error.chain().rend(); ++it) {
    if (!text.empty()) text += ": ";
    text += *it;
  }
  return text;
}

// Whether an existing file is the verified one; a path that is no regular
// file counts as missing. A disk error is replied with the system's text
// alone, as it always was; the log names the file.
Result<bool> verified(const fs::path& path, const std::string& sha256) {
  if (!regular_file(path)) return false;
  auto digest = sha256_file(path);
  if (!digest) {
    logger().warn("{}", one_line(digest.error()));
    return fail(Error(digest.error().root()));
  }
  return *digest == sha256;
}

// One download of `url` into the locked part file, hashed as it arrives.
// A failure is logged as a warning that names its cause (the HTTP status,
// the digests, the client's resolver or certificate message): the reply only
// says "{name}: download", and whoever runs the helper reads the why here.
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
    if (got.error().status) logger().warn("download of {} failed: HTTP {}", url, got.error().status);
    else logger().warn("download of {} failed: {}", url, one_line(got.error().error));
    Error error = std::move(got.error().error);
    if (got.error().stage == http::Failure::Stage::Request) error.context("model download");
    return fail(std::move(error));
  }
  const std::string digest = sha.hex_digest();
  if (digest != file.sha256) {
    logger().warn("download of {} failed: SHA-256 {} does not match the expected {}", url, digest, file.sha256);
    return fail("checksum {} does not match", digest);
  }
  return {};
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
  const fs::path target = model_paths::model_file(dir, file.name);
  const auto seen = regular_file(target);
  auto ok = verified(target, file.sha256);
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (*ok) return target;

  std::error_code ec;
  if (!dir.empty()) fs::create_directories(dir, ec);
  // One message that names the folder: LUMARET_MODELS may point at a file.
  if (ec) return fail("models directory {}: {}", dir.string(), ec.message());

  const fs::path part = model_paths::part_file(target);
  auto lock = lock_part(part, "opening");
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

}  // namespace lumaret::ai
