#include "lumaret-core/error.h"

#include <fmt/format.h>

#include "lumaret-core/raw_refusal.h"

namespace lumaret::core {

Error Error::file_not_found(std::string path) { return Error(Kind::FileNotFound, std::move(path), {}); }
Error Error::unsupported_raw(std::string path, std::string message) {
  return Error(Kind::UnsupportedRaw, std::move(path), std::move(message));
}
Error Error::unsupported_sensor(std::string detail) { return Error(Kind::UnsupportedSensor, {}, std::move(detail)); }
Error Error::conversion_failed(std::string detail) { return Error(Kind::ConversionFailed, {}, std::move(detail)); }
Error Error::invalid(std::string message) { return Error(Kind::Invalid, {}, std::move(message)); }
Error Error::other(std::string message) { return Error(Kind::Other, {}, std::move(message)); }
Error Error::io(std::error_code code) { return Error(Kind::Io, {}, code.message()); }
Error Error::catalogue(std::string database_text) { return Error(Kind::Catalogue, {}, std::move(database_text)); }
Error Error::catalogue_too_new(std::int64_t found, std::int64_t supported) {
  Error error(Kind::CatalogueTooNew, {}, {});
  error.found_ = found;
  error.supported_ = supported;
  return error;
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::FileNotFound: return fmt::format("file not found: {}", path_);
    case Kind::UnsupportedRaw: return raw_refusal::message(path_, detail_);
    case Kind::UnsupportedSensor: return fmt::format("unsupported sensor layout: {}", detail_);
    case Kind::ConversionFailed: return fmt::format("image conversion failed: {}", detail_);
    case Kind::Invalid:
    case Kind::Other: return detail_;
    case Kind::Io: return fmt::format("I/O error: {}", detail_);
    case Kind::Catalogue: return fmt::format("catalogue error: {}", detail_);
    case Kind::CatalogueTooNew:
      return fmt::format("catalogue schema version {} is newer than this build supports ({})", found_, supported_);
  }
  return detail_;
}

}  // namespace lumaret::core
