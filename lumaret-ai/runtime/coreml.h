// The thin layer between the generative models and Core ML: a package is
// compiled once into a ".mlmodelc" cache entry beside it, a compiled model is
// opened on chosen compute units, and predictions go from plain arrays to
// plain float vectors. Model modules never see a platform object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumaret-ai/runtime/platform/coreml_platform.h"
#include "lumaret-core/result.h"

namespace lumaret::ai::coreml {

// Numeric compute-unit values as the platform defines them.
inline constexpr std::uint64_t kCpuOnly = 0;
inline constexpr std::uint64_t kCpuAndGpu = 1;

enum class Kind { Float32, Int32 };

// One named input of a prediction; it borrows its values for the call.
// `values` holds floats for Float32 and 32-bit integers for Int32, row-major
// (last dimension fastest); its length must be the product of `shape`.
struct TensorInput {
  Kind kind = Kind::Float32;
  std::string name;
  std::vector<std::size_t> shape;
  std::variant<std::span<const float>, std::span<const std::int32_t>> values;

  static TensorInput float32(std::string name, std::vector<std::size_t> shape, std::span<const float> values) {
    return {Kind::Float32, std::move(name), std::move(shape), values};
  }
  static TensorInput int32(std::string name, std::vector<std::size_t> shape, std::span<const std::int32_t> values) {
    return {Kind::Int32, std::move(name), std::move(shape), values};
  }
};

// One loaded compiled model. Stateless between predictions; a failed
// prediction leaves it usable. Not copyable; movable.
class Model {
 public:
  // Loads the compiled model directory at `path` on the given compute units
  // (kCpuOnly, kCpuAndGpu). Errors: "{path}: not a path",
  // "loading {path}: {error}".
  static Result<Model> open_on(const std::filesystem::path& path, std::uint64_t compute_units,
                               Platform& platform = linked_platform());

  // One prediction with all `inputs`; one vector per name of `outputs`, in
  // their order, each holding every element of that output in row-major order
  // of its shape (float16 outputs widened exactly). Errors: "tensor: {error}",
  // "tensor of {count} values for {shape}", "inputs: {error}",
  // "prediction: {error}", "no output `{name}`", "`{name}` is not a tensor",
  // "output is not float32 or float16". No partial result on failure.
  Result<std::vector<std::vector<float>>> predict_many(std::span<const TensorInput> inputs,
                                                       std::span<const std::string> outputs);
  // predict_many with one output name.
  Result<std::vector<float>> predict(std::span<const TensorInput> inputs, std::string_view output);

 private:
  Model(Platform& platform, std::unique_ptr<LoadedModel> model) : platform_(&platform), model_(std::move(model)) {}

  Platform* platform_;
  std::unique_ptr<LoadedModel> model_;
};

// The compiled model for `package` (a ".mlpackage" directory): the cache
// entry "{stem}.mlmodelc" beside it, compiled first unless a directory is
// already there. A fresh compile is copied into "{stem}.mlmodelc.part" and
// renamed into place; the package itself is never touched.
Result<std::filesystem::path> compiled(const std::filesystem::path& package, Platform& platform = linked_platform());

// Copies the directory tree `from` into `to` (created with its parents);
// files keep their content and permission bits. The first error is returned.
Status copy_dir(const std::filesystem::path& from, const std::filesystem::path& to);

// The platform array for one input: created, checked against the value count
// (before anything is written), then filled.
Result<std::shared_ptr<Array>> array(Platform& platform, const TensorInput& input);

// Every element of `array` in row-major order of its shape, float16 widened;
// fails with "output is not float32 or float16" for other element types.
Result<std::vector<float>> read_floats(Array& array);

// The exact float32 value of an IEEE 754 binary16 bit pattern.
float widen_half(std::uint16_t bits);

}  // namespace lumaret::ai::coreml
