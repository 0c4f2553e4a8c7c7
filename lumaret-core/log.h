// Logging facade. Records go nowhere unless LUMARET_LOG names a level
// (error, warn, info, debug); then they go to standard error, never to
// standard output, which carries only protocol bytes.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace lumaret::log {

// The logger for a module target such as "lumaret_ai::download". Loggers are
// made on first use and live for the process.
spdlog::logger& get(std::string_view target);

}  // namespace lumaret::log
