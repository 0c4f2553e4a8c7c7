#include "lumaret-ai/store/staged_download.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <unistd.h>

#include "lumaret-ai/store/http.h"
#include "lumaret-ai/store/part_file.h"
#include "lumaret-core/fd.h"
#include "lumaret-core/log.h"
#include "lumaret-core/sha256.h"

namespace lumaret::ai {
namespace {

namespace fs = std::filesystem;
using Step = StagingFailure::Step;

std::unexpected<StagingFailure> failed(Step step, Error error, std::string address = {}, std::string digest = {}) {
  return std::unexpected(StagingFailure{step, std::move(error), std::move(address), std::move(digest)});
}

// One download of `address` into the locked part file, hashed as it arrives.
// The reply names only the step; the log names the cause (the HTTP status,
// the digests, the client's resolver or certificate message).
std::expected<void, StagingFailure> attempt(const Staging& staging, int fd, const std::string& address,
                                            spdlog::logger& log) {
  Sha256 sha;
  bool disk_failed = false;
  http::Options options{.piece_size = staging.piece_size, .ca_file = staging.ca_file, .on_body = nullptr};
  // The part file is emptied only once the server has said yes.
  options.on_body = [&]() -> Status {
    if (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0) return {};
    disk_failed = true;
    return fail(errno_error().context(fmt::format("creating {}", staging.part.string())));
  };
  auto got = http::get(address, options, [&](std::span<const std::uint8_t> piece) -> Status {
    sha.update(piece);
    return context(write_all(fd, piece), fmt::format("writing {}", staging.part.string()));
  });
  if (!got) {
    if (got.error().status) log.warn("download of {} failed: HTTP {}", address, got.error().status);
    else log.warn("download of {} failed: {}", address, got.error().error.one_line());
    const bool request = got.error().stage == http::Failure::Stage::Request && !disk_failed;
    return failed(request ? Step::Request : Step::Body, std::move(got.error().error), address);
  }
  std::string digest = sha.hex_digest();
  if (digest != staging.sha256) {
    log.warn("download of {} failed: SHA-256 {} does not match the expected {}", address, digest, staging.sha256);
    return failed(Step::Digest, Error("digest mismatch"), address, std::move(digest));
  }
  return {};
}

}  // namespace

std::expected<fs::path, StagingFailure> download_staged(const Staging& staging) {
  const auto seen = regular_file(staging.target);
  auto ok = staging.verified(staging.target);
  if (!ok) return failed(Step::Verify, std::move(ok.error()));
  if (*ok) return staging.target;
  if (std::all_of(staging.addresses.begin(), staging.addresses.end(), [](const auto& a) { return a.empty(); }))
    return failed(Step::NoAddress, Error("no download address"));

  std::error_code code;
  if (!staging.dir.empty()) fs::create_directories(staging.dir, code);
  if (code) return failed(Step::Directory, system_error(code));

  auto& log = lumaret::log::get(staging.log_target);
  auto lock = lock_part(staging.part);
  if (!lock) {
    // The reply names only the file (or the part file); the cause is here.
    log.warn("{}", lock.error().one_line());
    return failed(Step::Lock, std::move(lock.error()));
  }

  // While this process waited for the lock, another may have installed it.
  if (const auto now = regular_file(staging.target); now && now != seen) {
    ok = staging.verified(staging.target);
    if (!ok || *ok) ::unlink(staging.part.c_str());
    if (!ok) return failed(Step::Verify, std::move(ok.error()));
    if (*ok) return staging.target;
  }

  std::optional<StagingFailure> last;
  for (const std::string& address : staging.addresses) {
    if (address.empty()) continue;
    log.info("downloading {} → {}", address, staging.target.string());
    auto done = attempt(staging, lock->get(), address, log);
    if (done) {
      last.reset();
      break;
    }
    last = std::move(done.error());
  }
  if (last) {
    if (last->step != Step::Body) ::unlink(staging.part.c_str());
    return std::unexpected(std::move(*last));
  }
  fs::rename(staging.part, staging.target, code);
  if (code) return failed(Step::Rename, system_error(code));
  return staging.target;
}

Result<fs::path> built_in_copy_or(const fs::path& target, std::string_view builtin_sha256, Error fault,
                                  std::string_view log_target) {
  if (!builtin_sha256.empty() && regular_file(target)) {
    auto digest = sha256_file(target);
    if (digest && *digest == builtin_sha256) {
      log::get(log_target).warn("{}; {} matches its built-in digest and is used", fault.one_line(), target.string());
      return target;
    }
  }
  return fail(std::move(fault));
}

}  // namespace lumaret::ai
