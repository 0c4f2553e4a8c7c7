#include "lumaret-core/error.h"

#include <fmt/format.h>

namespace lumaret::core {

Error Error::file_not_found(std::string path) { return Error(Kind::file_not_found, std::move(path), {}); }
Error Error::unsupported_raw(std::string path, std::string message) {
  return Error(Kind::unsupported_raw, std::move(path), std::move(message));
}
Error Error::unsupported_sensor(std::string detail) { return Error(Kind::unsupported_sensor, {}, std::move(detail)); }
Error Error::conversion_failed(std::string detail) { return Error(Kind::conversion_failed, {}, std::move(detail)); }
Error Error::invalid(std::string message) { return Error(Kind::invalid, {}, std::move(message)); }
Error Error::other(std::string message) { return Error(Kind::other, {}, std::move(message)); }
Error Error::io(std::error_code code) { return Error(Kind::io, {}, code.message()); }
Error Error::catalogue(std::string database_text) { return Error(Kind::catalogue, {}, std::move(database_text)); }
Error Error::catalogue_too_new(std::int64_t found, std::int64_t supported) {
  Error error(Kind::catalogue_too_new, {}, {});
  error.found_ = found;
  error.supported_ = supported;
  return error;
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::file_not_found: return fmt::format("file not found: {}", path_);
    case Kind::unsupported_raw: return fmt::format("unsupported or unreadable RAW file {}: {}", path_, detail_);
    case Kind::unsupported_sensor: return fmt::format("unsupported sensor layout: {}", detail_);
    case Kind::conversion_failed: return fmt::format("image conversion failed: {}", detail_);
    case Kind::invalid:
    case Kind::other: return detail_;
    case Kind::io: return fmt::format("I/O error: {}", detail_);
    case Kind::catalogue: return fmt::format("catalogue error: {}", detail_);
    case Kind::catalogue_too_new:
      return fmt::format("catalogue schema version {} is newer than this build supports ({})", found_, supported_);
  }
  return detail_;
}

}  // namespace lumaret::core
