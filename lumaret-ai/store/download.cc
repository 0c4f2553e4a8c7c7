#include "lumaret-ai/store/download.h"

#include <optional>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lumaret-ai/protocol/manifest.h"
#include "lumaret-ai/protocol/model_paths.h"
#include "lumaret-ai/protocol/models_dir.h"
#include "lumaret-ai/store/part_file.h"
#include "lumaret-ai/store/staged_download.h"
#include "lumaret-core/fd.h"
#include "lumaret-core/log.h"
#include "lumaret-core/platform/system.h"
#include "lumaret-core/sha256.h"

namespace lumaret::ai {
namespace {

namespace fs = std::filesystem;

using Step = StagingFailure::Step;

spdlog::logger& logger() { return log::get("lumaret_ai::download"); }

// The SHA-256 of the file in place; nullopt when the path is no regular
// file, which counts as missing. A disk error is replied with the system's
// text alone, as it always was; the log names the file.
Result<std::optional<std::string>> digest_in_place(const fs::path& path) {
  if (!regular_file(path)) return std::nullopt;
  auto digest = sha256_file(path);
  if (!digest) {
    logger().warn("{}", digest.error().one_line());
    return fail(Error(digest.error().root()));
  }
  return *digest;
}

// A record that lacks a setting is refused before anything is written;
// the message says what is lacking and how to go on without it.
Error refusal(const ModelFile& file, const fs::path& dir, bool present) {
  const std::string missing = file.missing.empty() ? "its SHA-256 digest or address" : file.missing;
  if (file.sha256.empty() && present)
    return Error(fmt::format(
        "{} is in the models directory but cannot be verified: this build lacks a SHA-256 digest for it; restore "
        "the manifest it was installed with ({})",
        file.name, manifest::places(dir)));
  if (file.sha256.empty())
    return Error(fmt::format(
        "{} cannot be installed: this build lacks {}; a manifest gives them ({}), and verifies a copy put there by "
        "hand (docs/models.md)",
        file.name, missing, manifest::places(dir)));
  return Error(fmt::format(
      "{} cannot be installed: this build lacks {}; copy the file into the models directory by hand, or give an "
      "address in a manifest ({})",
      file.name, missing, manifest::places(dir)));
}

}  // namespace

Result<fs::path> ensure_model(const ModelFile& builtin) {
  const fs::path dir = models_dir();
  const fs::path target = model_paths::model_file(dir, builtin.name);
  auto source = manifest::file_source(builtin);
  if (!source) return built_in_copy_or(target, builtin.sha256, std::move(source.error()), "lumaret_ai::download");
  const ModelFile& file = source->file;
  if (file.sha256.empty()) return fail(refusal(file, dir, regular_file(target).has_value()));

  // The reply will only name the download; the log and the chain say why
  // the copy in place was not used.
  std::optional<std::string> damaged;
  const auto verified = [&](const fs::path& path) -> Result<bool> {
    auto found = digest_in_place(path);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return false;
    if (**found == file.sha256) return true;
    if (!damaged) {
      logger().warn("{}: SHA-256 {} does not match the expected {}; downloading it again", path.string(), **found,
                    file.sha256);
      damaged = fmt::format("replacing {}, whose SHA-256 {} is not the expected {}", path.string(), **found,
                            file.sha256);
    }
    return false;
  };
  auto staged = download_staged({
      .dir = dir,
      .target = target,
      .part = model_paths::part_file(target),
      .sha256 = file.sha256,
      .addresses = {file.url, file.fallback_url},
      .ca_file = source->ca_file,
      .piece_size = 1 << 20,
      .verified = verified,
      .log_target = "lumaret_ai::download",
  });
  if (staged) return *staged;
  StagingFailure& failure = staged.error();
  const std::string download = fmt::format("{}: download", file.name);
  const auto named = [&](Error error) {
    if (damaged) error.context(*damaged);
    return fail(std::move(error).context(download));
  };
  switch (failure.step) {
    case Step::Verify:
    case Step::Rename: return fail(std::move(failure.error));
    case Step::NoAddress: {
      Error refused = refusal(file, dir, false);
      if (!damaged) return fail(std::move(refused));
      return fail(Error(*damaged).context(refused.message()));
    }
    // One message that names the folder: LUMARET_MODELS may point at a file.
    case Step::Directory: return fail("models directory {}: {}", dir.string(), failure.error.message());
    case Step::Lock: return fail(std::move(failure.error).context(download));
    case Step::Request: return named(std::move(failure.error).context("model download"));
    case Step::Body: return named(std::move(failure.error));
    case Step::Digest:
      return named(Error(fmt::format("checksum {} does not match", failure.digest))
                       .context(fmt::format("{}: the expected SHA-256 is {}", failure.address, file.sha256)));
  }
  return fail(std::move(failure.error));
}

struct PendingCheck::State {
  Fd fd;
  fs::path target;
  std::string expected;
  struct stat before {};
  Result<std::string> digest = std::string();
  std::thread worker;
};

PendingCheck::PendingCheck(std::unique_ptr<State> state)
    : state_(std::move(state)), path_(fmt::format("/dev/fd/{}", state_->fd.get())) {}
PendingCheck::PendingCheck(PendingCheck&&) noexcept = default;

PendingCheck::~PendingCheck() {
  if (state_ && state_->worker.joinable()) state_->worker.join();
}

Result<bool> PendingCheck::matched() {
  if (state_->worker.joinable()) state_->worker.join();
  if (!state_->digest) {
    logger().warn("{}", state_->digest.error().one_line());
    return fail(Error(state_->digest.error().root()));
  }
  // Written to while it was read: what was hashed and what was built may
  // differ, so neither is trusted.
  struct stat after {};
  if (::fstat(state_->fd.get(), &after) != 0) return fail(errno_error());
  const bool untouched = after.st_size == state_->before.st_size &&
                         core::platform::modified_ns(after) == core::platform::modified_ns(state_->before);
  return untouched && *state_->digest == state_->expected;
}

std::optional<PendingCheck> check_in_background(const ModelFile& builtin) {
  // A manifest that cannot be read, or no digest: ensure_model decides.
  auto source = manifest::file_source(builtin);
  if (!source || source->file.sha256.empty()) return std::nullopt;
  return check_copy_in_background(model_paths::model_file(models_dir(), source->file.name), source->file.sha256);
}

std::optional<PendingCheck> check_copy_in_background(const fs::path& target, const std::string& sha256) {
  if (sha256.empty()) return std::nullopt;
  auto state = std::make_unique<PendingCheck::State>();
  state->target = target;
  state->expected = sha256;
  state->fd = Fd(::open(state->target.c_str(), O_RDONLY | O_CLOEXEC));
  if (!state->fd || ::fstat(state->fd.get(), &state->before) != 0 || !S_ISREG(state->before.st_mode))
    return std::nullopt;
  PendingCheck check(std::move(state));
  // Where the system has no /dev/fd, the copy is checked before it is built.
  if (::access(check.path().c_str(), R_OK) != 0) return std::nullopt;
  PendingCheck::State* shared = check.state_.get();
  shared->worker = std::thread([shared] { shared->digest = sha256_fd(shared->fd.get(), shared->target); });
  return check;
}

}  // namespace lumaret::ai
