// The seam between the Core ML wrapper (lumaret-ai/runtime/coreml.h) and the platform
// that compiles and runs model packages. It holds only the operations the
// wrapper calls; the cache rules, the array checks and the row-major read of
// outputs live in the wrapper and never depend on the backend.
//
// A backend must provide:
//  - file_url: a file URL for a path, or nothing when the path cannot be one;
//  - compile: a package URL compiled into a fresh temporary compiled-model
//    directory that the caller then owns (and deletes);
//  - file_system_path: a URL back to a path through a buffer of a given size;
//  - load: a compiled-model directory loaded on numeric compute units;
//  - new_array: a dense row-major multi-array of a shape and element type;
//  - provider: named input arrays bundled for one prediction;
//  - predict: a prediction whose outputs are looked up by name;
//  - autorelease_pool: a scope whose platform objects die with it.
// Failures carry the platform's error record (code, description, domain, user
// info). The Linux backend (coreml_onnx.cc) runs packages holding model.onnx
// with ONNX Runtime; a macOS backend would call Core ML itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumaret::ai::coreml {

// An error as the platform reports it.
struct PlatformError {
  std::int64_t code = 0;
  std::string description;
  std::string domain;
  std::string user_info;
};

template <class T>
using PlatformResult = std::expected<T, PlatformError>;

// Element types of a multi-array, with the platform's numeric values.
enum class ElementType : std::uint32_t {
  Float64 = 0x10000 | 64,
  Float32 = 0x10000 | 32,
  Float16 = 0x10000 | 16,
  Int32 = 0x20000 | 32,
};

// A file URL; what it holds is the backend's business.
struct Url {
  std::filesystem::path path;
};

// A multi-array: `data()` addresses elements at offsets sum(index[k] *
// strides()[k]); a freshly created array is dense row-major.
class Array {
 public:
  virtual ~Array() = default;
  virtual ElementType type() const = 0;
  virtual std::vector<std::size_t> shape() const = 0;
  virtual std::vector<std::ptrdiff_t> strides() const = 0;
  virtual void* data() = 0;
};

// One input feature: its name and its array.
using NamedArray = std::pair<std::string, std::shared_ptr<Array>>;

// Inputs bundled for one prediction.
class Provider {
 public:
  virtual ~Provider() = default;
};

// A prediction's outputs.
class Outputs {
 public:
  virtual ~Outputs() = default;
  // Whether the prediction has a feature of this name.
  virtual bool has(std::string_view name) const = 0;
  // The feature's array; null when it is absent or not an array. Lives as
  // long as the outputs.
  virtual Array* array(std::string_view name) = 0;
};

// A loaded compiled model.
class LoadedModel {
 public:
  virtual ~LoadedModel() = default;
  virtual PlatformResult<std::unique_ptr<Outputs>> predict(Provider& inputs) = 0;
};

// Keeps the platform's temporary objects alive until it is destroyed.
class Pool {
 public:
  virtual ~Pool() = default;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::optional<Url> file_url(const std::filesystem::path& path) = 0;
  virtual PlatformResult<Url> compile(const Url& package) = 0;
  // Nothing when the path does not fit in `max_length` bytes with its NUL.
  virtual std::optional<std::string> file_system_path(const Url& url, std::size_t max_length) = 0;
  virtual PlatformResult<std::unique_ptr<LoadedModel>> load(const Url& compiled, std::uint64_t compute_units) = 0;
  virtual PlatformResult<std::shared_ptr<Array>> new_array(const std::vector<std::size_t>& shape,
                                                           ElementType type) = 0;
  virtual PlatformResult<std::unique_ptr<Provider>> provider(std::vector<NamedArray> inputs) = 0;
  virtual std::unique_ptr<Pool> autorelease_pool() = 0;
};

// The backend linked into this build.
Platform& linked_platform();

}  // namespace lumaret::ai::coreml
