/*
 * Hands out named spdlog loggers that share one standard-error sink, creating each under a mutex
 * the first time its target is asked for. The environment is read once, on the first call, so
 * later changes to LUMARET_LOG have no effect.
 */
#include "lumaret-core/log.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>

namespace lumaret::log {
namespace {

// Names must match exactly, in lower case; an unset or unknown value gives nothing, which leaves
// every logger off.
std::optional<spdlog::level::level_enum> level_from_env() {
  const char* value = std::getenv("LUMARET_LOG");
  if (!value) return std::nullopt;
  const std::string_view name(value);
  if (name == "error") return spdlog::level::err;
  if (name == "warn" || name == "warning") return spdlog::level::warn;
  if (name == "info") return spdlog::level::info;
  if (name == "debug") return spdlog::level::debug;
  if (name == "trace") return spdlog::level::trace;
  return std::nullopt;
}

}  // namespace

spdlog::logger& get(std::string_view target) {
  // Loggers are kept outside spdlog's registry so that no library default
  // (a colour sink on standard output) can ever be picked up.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  static const auto level = level_from_env();
  static const auto sink = level ? std::make_shared<spdlog::sinks::stderr_sink_mt>() : nullptr;

  std::lock_guard lock(mutex);
  if (auto it = loggers.find(target); it != loggers.end()) return *it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target));
  if (sink) {
    logger->sinks().push_back(sink);
    logger->set_level(*level);
  } else {
    logger->set_level(spdlog::level::off);
  }
  // Entries are never erased, so the reference stays valid after the lock is released.
  return *loggers.emplace(std::string(target), std::move(logger)).first->second;
}

}  // namespace lumaret::log
