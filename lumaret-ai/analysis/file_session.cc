#include "lumaret-ai/analysis/file_session.h"

#include <utility>

#include <fmt/format.h>

#include "lumaret-ai/protocol/model_file.h"
#include "lumaret-ai/protocol/model_paths.h"
#include "lumaret-ai/protocol/models_dir.h"
#include "lumaret-ai/runtime/session.h"
#include "lumaret-ai/store/download.h"
#include "lumaret-core/log.h"

namespace lumaret::ai {
namespace {

std::filesystem::path path_of(const ModelFile& file) { return model_paths::model_file(models_dir(), file.name); }

// A verified copy that the runtime cannot build, or whose graph is not the
// model's (another file under the name, a manifest that named its digest):
// the file and the way on, in the one message a reply shows. The runtime's
// words name the descriptor the copy was read through; the user knows the
// file.
Error not_the_model(const ModelFile& file, const Error& error, const std::filesystem::path& read_as) {
  const std::string path = path_of(file).string();
  std::string cause = error.one_line();
  if (const std::string descriptor = read_as.string(); !descriptor.empty() && descriptor != path)
    for (auto at = cause.find(descriptor); at != std::string::npos; at = cause.find(descriptor, at + path.size()))
      cause.replace(at, descriptor.size(), path);
  return lumaret::ai::not_the_model(path, Error(std::move(cause)));
}

// The session built from `read_as`, or the failure named as above. A build
// on Core ML may fail for the provider's own reasons; its words stay.
Result<Ort::Session> built(const ModelFile& file, Result<Ort::Session> session, const std::filesystem::path& read_as,
                           const std::optional<CoreMlOptions>& coreml) {
  if (!session && !coreml) return fail(not_the_model(file, session.error(), read_as));
  return session;
}

}  // namespace

Result<Ort::Session> open_file_session(const ModelFile& file, const std::optional<CoreMlOptions>& coreml) {
  // The copy in place is built while its digest is computed; the session
  // leaves here only once the digest matched. A damaged copy takes its
  // session with it, and ensure_model fetches the file again.
  if (auto pending = check_in_background(file)) {
    auto& log = lumaret::log::get("lumaret_ai::session");
    log.debug("{}: the session is built from the copy in place while its SHA-256 is computed", file.name);
    auto session = session_from_path(pending->path(), coreml);
    auto matched = pending->matched();
    if (!matched) return std::unexpected(std::move(matched.error()));
    if (*matched) {
      log.debug("{}: the copy in place matched its digest; its session is used", file.name);
      return built(file, std::move(session), pending->path(), coreml);
    }
    log.debug("{}: the copy in place failed its digest; its session is dropped", file.name);
  }
  auto path = ensure_model(file);
  if (!path) return std::unexpected(path.error());
  return built(file, session_from_path(*path, coreml), *path, coreml);
}

Result<CheckedSession> open_checked(const ModelFile& file, const GraphSpec& graph,
                                    const std::optional<CoreMlOptions>& coreml) {
  auto session = open_file_session(file, coreml);
  if (!session) return std::unexpected(std::move(session.error()));
  auto checked_session = checked(std::move(session), graph);
  if (!checked_session) return fail(not_the_model(file, checked_session.error(), {}));
  return checked_session;
}

Result<SingleSession> open_single(const ModelFile& file, const GraphSpec& graph) {
  auto session = open_checked(file, graph);
  if (!session) return std::unexpected(std::move(session.error()));
  return SingleSession(std::move(*session), path_of(file));
}

}  // namespace lumaret::ai
