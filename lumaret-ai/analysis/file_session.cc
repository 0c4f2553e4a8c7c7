#include "lumaret-ai/analysis/file_session.h"

#include <utility>

#include "lumaret-ai/runtime/session.h"
#include "lumaret-ai/store/download.h"
#include "lumaret-core/log.h"

namespace lumaret::ai {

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
      return session;
    }
    log.debug("{}: the copy in place failed its digest; its session is dropped", file.name);
  }
  auto path = ensure_model(file);
  if (!path) return std::unexpected(path.error());
  return session_from_path(*path, coreml);
}

Result<CheckedSession> open_checked(const ModelFile& file, const GraphSpec& graph,
                                    const std::optional<CoreMlOptions>& coreml) {
  return checked(open_file_session(file, coreml), graph);
}

Result<SingleSession> open_single(const ModelFile& file, const GraphSpec& graph) {
  auto session = open_checked(file, graph);
  if (!session) return std::unexpected(std::move(session.error()));
  return SingleSession(std::move(*session));
}

}  // namespace lumaret::ai
