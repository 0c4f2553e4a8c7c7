// Fetching packages into the models directory: verify what is there,
// otherwise download to the part file, verify the closed file, rename.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "lumaret-ai/packages/dtmodel_fetch.h"
#include "lumaret-ai/http.h"
#include "lumaret-ai/manifest.h"
#include "lumaret-ai/model_paths.h"
#include "lumaret-ai/part_file.h"
#include "lumaret-ai/settings.h"
#include "lumaret-core/log.h"
#include "lumaret-core/sha256.h"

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

}  // namespace

namespace dtmodel {
const ModelRef& rawdenoise() {
  static const ModelRef ref = builtin("rawdenoise-nind");
  return ref;
}
const ModelRef& sam() {
  static const ModelRef ref = builtin("mask-object-sam21-small");
  return ref;
}
}  // namespace dtmodel

Result<fs::path> ModelRef::fetch(const fs::path& models_dir) const {
  const fs::path path = model_paths::package(models_dir, name);
  auto source = manifest::package_source(name, url, sha256);
  if (!source) {
    // A manifest that cannot be read fails only what it would supply.
    if (!sha256.empty() && regular_file(path)) {
      auto digest = sha256_file(path);
      if (digest && *digest == sha256) {
        logger().warn("{}; {} matches its built-in digest and is used", source.error().message(), path.string());
        return path;
      }
    }
    return std::unexpected(std::move(source.error()));
  }
  const auto seen = regular_file(path);
  if (source->sha256.empty()) {
    if (seen)
      return fail("{}.dtmodel is in the models directory but cannot be verified: this build lacks a SHA-256 digest "
                  "for it; restore the manifest it was installed with ({})",
                  name, manifest::places(models_dir));
    return fail("{}.dtmodel cannot be installed: this build lacks a SHA-256 digest for it; a manifest gives it and "
                "an address ({}), and verifies a copy put there by hand (docs/models.md)",
                name, manifest::places(models_dir));
  }
  const std::string& expected = source->sha256;
  const std::string& address = source->url;

  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    auto digest = sha256_file(path);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (*digest == expected) return path;
    logger().warn("{}: SHA-256 mismatch ({}), downloading again", path.string(), *digest);
    logger().debug("{}: the expected SHA-256 is {}", path.string(), expected);
  }
  if (address.empty())
    return fail("{}.dtmodel cannot be installed: this build lacks its address; copy the file into the models "
                "directory by hand, or give an address in a manifest ({})",
                name, manifest::places(models_dir));

  std::error_code code;
  if (!models_dir.empty()) fs::create_directories(models_dir, code);
  if (code) return fail(system_error(code).context(fmt::format("creating {}", models_dir.string())));

  const fs::path part = model_paths::package_part(models_dir, name);
  auto lock = lock_part(part, "creating");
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
    // The reply is the client's message alone; the log says which address.
    if (got.error().status) logger().warn("download of {} failed: HTTP {}", address, got.error().status);
    else logger().warn("download of {} failed: {}", address, got.error().error.root());
    // A refused request leaves no file: the part file only exists for the lock.
    if (got.error().stage == http::Failure::Stage::Request) ::unlink(part.c_str());
    return fail(std::move(got.error().error));
  }

  auto digest = sha256_file(part);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (*digest != expected) {
    logger().warn("download of {} failed: SHA-256 {} does not match the expected {}", address, *digest, expected);
    ::unlink(part.c_str());
    return fail("{}: SHA-256 {} does not match the release ({})", address, *digest, expected);
  }
  fs::rename(part, path, code);
  if (code) return fail(system_error(code));
  return path;
}

}  // namespace lumaret::ai
