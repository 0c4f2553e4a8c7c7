// Fetching packages into the models directory, staged as every download is
// (staged_download.h).
#include <sys/stat.h>

#include <utility>

#include <fmt/format.h>

#include "lumaret-ai/packages/dtmodel_fetch.h"
#include "lumaret-ai/protocol/manifest.h"
#include "lumaret-ai/protocol/model_paths.h"
#include "lumaret-ai/store/part_file.h"
#include "lumaret-ai/protocol/settings.h"
#include "lumaret-ai/store/staged_download.h"
#include "lumaret-core/log.h"
#include "lumaret-core/sha256.h"

namespace lumaret::ai {
namespace {

namespace fs = std::filesystem;

using Step = StagingFailure::Step;

spdlog::logger& logger() { return lumaret::log::get("lumaret_ai::dtmodel"); }

ModelRef builtin(std::string_view name) {
  return ModelRef{std::string(name), std::string(settings::kPackageRelease), settings::package_url(name),
                  std::string(settings::package_sha256(name))};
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
  if (!source) return built_in_copy_or(path, sha256, std::move(source.error()), "lumaret_ai::dtmodel");
  if (source->sha256.empty()) {
    if (regular_file(path))
      return fail("{}.dtmodel is in the models directory but cannot be verified: this build lacks a SHA-256 digest "
                  "for it; restore the manifest it was installed with ({})",
                  name, manifest::places(models_dir));
    return fail("{}.dtmodel cannot be installed: this build lacks a SHA-256 digest for it; a manifest gives it and "
                "an address ({}), and verifies a copy put there by hand (docs/models.md)",
                name, manifest::places(models_dir));
  }
  const std::string& expected = source->sha256;

  auto staged = download_staged({
      .dir = models_dir,
      .target = path,
      .part = model_paths::package_part(models_dir, name),
      .sha256 = expected,
      .addresses = {source->url},
      .ca_file = source->ca_file,
      .piece_size = 8192,
      .verified = [&](const fs::path& at) -> Result<bool> {
        // Anything at the path is taken for the package and hashed.
        struct stat st;
        if (::stat(at.c_str(), &st) != 0) return false;
        auto digest = sha256_file(at);
        if (!digest) return std::unexpected(std::move(digest.error()));
        if (*digest == expected) return true;
        logger().warn("{}: SHA-256 mismatch ({}), downloading again", at.string(), *digest);
        logger().debug("{}: the expected SHA-256 is {}", at.string(), expected);
        return false;
      },
      .log_target = "lumaret_ai::dtmodel",
  });
  if (staged) return *staged;
  StagingFailure& failure = staged.error();
  switch (failure.step) {
    case Step::NoAddress:
      return fail("{}.dtmodel cannot be installed: this build lacks its address; copy the file into the models "
                  "directory by hand, or give an address in a manifest ({})",
                  name, manifest::places(models_dir));
    case Step::Directory:
      return fail(std::move(failure.error).context(fmt::format("creating {}", models_dir.string())));
    case Step::Digest:
      return fail("{}: SHA-256 {} does not match the release ({})", failure.address, failure.digest, expected);
    default: return fail(std::move(failure.error));
  }
}

std::optional<PendingCheck> ModelRef::check_in_background(const fs::path& models_dir) const {
  auto source = manifest::package_source(name, url, sha256);
  if (!source) return std::nullopt;
  return check_copy_in_background(model_paths::package(models_dir, name), source->sha256);
}

}  // namespace lumaret::ai
