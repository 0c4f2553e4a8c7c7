#include "lumaret-core/log.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace lumaret::log {
namespace {

std::optional<spdlog::level::level_enum> level_named(std::string_view name) {
  if (name == "error") return spdlog::level::err;
  if (name == "warn" || name == "warning") return spdlog::level::warn;
  if (name == "info") return spdlog::level::info;
  if (name == "debug") return spdlog::level::debug;
  if (name == "trace") return spdlog::level::trace;
  return std::nullopt;
}

std::optional<spdlog::level::level_enum> level_from_env() {
  const char* value = std::getenv("LUMARET_LOG");
  if (!value) return std::nullopt;
  return level_named(value);
}

}  // namespace

std::optional<std::string> setting_problem() {
  const char* value = std::getenv("LUMARET_LOG");
  if (!value || !*value || level_named(value)) return std::nullopt;
  return fmt::format("LUMARET_LOG={} is not a log level (error, warn, info, debug, trace); nothing is logged", value);
}

spdlog::logger& get(std::string_view target) {
  // Loggers are kept outside spdlog's registry so that no library default
  // (a colour sink on standard output) can ever be picked up.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  static const auto level = [] {
    // Standard error, not a log record: with a bad level there is no sink.
    if (const auto problem = setting_problem()) std::fprintf(stderr, "%s\n", problem->c_str());
    return level_from_env();
  }();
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
  return *loggers.emplace(std::string(target), std::move(logger)).first->second;
}

}  // namespace lumaret::log
