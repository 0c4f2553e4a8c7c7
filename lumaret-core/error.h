// The core library's error value: a closed set of failure cases, each with
// its fixed wording. Only `unsupported_raw` is raised by the RAW decoder; the
// other cases belong to the library's wider vocabulary and keep their texts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

namespace lumaret::core {

class Error {
 public:
  enum class Kind {
    FileNotFound,       // "file not found: {path}"
    UnsupportedRaw,     // "unsupported or unreadable RAW file {path}: {message}"
    UnsupportedSensor,  // "unsupported sensor layout: {detail}"
    ConversionFailed,   // "image conversion failed: {detail}"
    Invalid,            // "{message}"
    Other,              // "{message}"
    Io,                 // "I/O error: {system text}"
    Catalogue,          // "catalogue error: {database text}"
    CatalogueTooNew,    // "catalogue schema version {found} is newer than this build supports ({supported})"
  };

  static Error file_not_found(std::string path);
  static Error unsupported_raw(std::string path, std::string message);
  static Error unsupported_sensor(std::string detail);
  static Error conversion_failed(std::string detail);
  static Error invalid(std::string message);
  static Error other(std::string message);
  static Error io(std::error_code code);
  static Error catalogue(std::string database_text);
  static Error catalogue_too_new(std::int64_t found, std::int64_t supported);

  Kind kind() const { return kind_; }
  // The path of the file cases; empty for the others.
  const std::string& path() const { return path_; }
  // The case's own words, without the fixed wording around them.
  const std::string& detail() const { return detail_; }
  // The whole text as a reply shows it.
  std::string message() const;

 private:
  Error(Kind kind, std::string path, std::string detail)
      : kind_(kind), path_(std::move(path)), detail_(std::move(detail)) {}

  Kind kind_;
  std::string path_;
  std::string detail_;
  std::int64_t found_ = 0;
  std::int64_t supported_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace lumaret::core
