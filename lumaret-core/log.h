// Logging facade. Records go nowhere unless LUMARET_LOG names a level
// (error, warn, info, debug); then they go to standard error, never to
// standard output, which carries only protocol bytes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace lumaret::log {

// The logger for a module target such as "lumaret_ai::download". Loggers are
// made on first use and live for the process.
spdlog::logger& get(std::string_view target);

// What is wrong with LUMARET_LOG, when it is set to something that is not a
// level: "LUMARET_LOG=bogus is not a log level (error, warn, info, debug,
// trace); nothing is logged". Nothing when it is unset, empty or a level.
// A program that logs says this once on standard error, when its first
// logger is made.
std::optional<std::string> setting_problem();

}  // namespace lumaret::log
