#include "lumaret-ai/runtime/coreml.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lumaret-ai/protocol/model_paths.h"
#include "lumaret-core/log.h"

namespace lumaret::ai::coreml {
namespace fs = std::filesystem;

namespace {

// "code {code}, {description}, domain {domain}, user info {user_info}".
std::string describe(const PlatformError& error) {
  return fmt::format("code {}, {}, domain {}, user info {}", error.code, error.description, error.domain,
                     error.user_info.empty() ? "{}" : error.user_info);
}

// The product of `shape`, or nothing when it does not fit in a size_t.
std::optional<std::size_t> product(std::span<const std::size_t> shape) {
  std::size_t count = 1;
  for (std::size_t dim : shape) {
    if (dim != 0 && count > std::numeric_limits<std::size_t>::max() / dim) return std::nullopt;
    count *= dim;
  }
  return count;
}

bool dense(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides) {
  if (strides.size() != shape.size()) return false;
  std::size_t expected = 1;
  for (std::size_t k = shape.size(); k-- > 0;) {
    if (shape[k] != 1 && strides[k] != static_cast<std::ptrdiff_t>(expected)) return false;
    expected *= shape[k];
  }
  return true;
}

template <class Element, class Widen>
void walk(const Element* data, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
          float* out, std::size_t count, Widen widen) {
  if (dense(shape, strides)) {
    for (std::size_t i = 0; i < count; ++i) out[i] = widen(data[i]);
    return;
  }
  // Odometer over the multi-index, last index fastest; only the first
  // min(strides, dimensions) dimensions move the offset.
  const std::size_t used = std::min(strides.size(), shape.size());
  std::vector<std::size_t> index(shape.size(), 0);
  std::ptrdiff_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = widen(data[offset]);
    for (std::size_t k = shape.size(); k-- > 0;) {
      if (++index[k] < shape[k]) {
        if (k < used) offset += strides[k];
        break;
      }
      if (k < used) offset -= static_cast<std::ptrdiff_t>(index[k] - 1) * strides[k];
      index[k] = 0;
    }
  }
}

}  // namespace

float widen_half(std::uint16_t bits) {
  const std::uint32_t sign = static_cast<std::uint32_t>(bits >> 15) << 31;
  const std::uint32_t exponent = (bits >> 10) & 0x1F;
  const std::uint32_t mantissa = bits & 0x3FF;
  if (exponent == 0) {
    // Zero and subnormals: mantissa × 2^-24 is exact in float32.
    const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    return sign ? -magnitude : magnitude;
  }
  if (exponent == 0x1F) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

Result<std::vector<float>> read_floats(Array& array) {
  const ElementType type = array.type();
  if (type != ElementType::Float32 && type != ElementType::Float16) return fail("output is not float32 or float16");
  const auto shape = array.shape();
  const auto strides = array.strides();
  const auto count = product(shape);
  if (!count) return fail("output of shape [{}] is too large", fmt::join(shape, ", "));
  std::vector<float> out(*count);
  if (*count == 0) return out;
  if (type == ElementType::Float32) {
    walk(static_cast<const float*>(array.data()), shape, strides, out.data(), *count, [](float v) { return v; });
  } else {
    walk(static_cast<const std::uint16_t*>(array.data()), shape, strides, out.data(), *count, widen_half);
  }
  return out;
}

Result<std::shared_ptr<Array>> array(Platform& platform, const TensorInput& input) {
  auto made = platform.new_array(input.shape, input.kind == Kind::Float32 ? ElementType::Float32 : ElementType::Int32);
  if (!made) return fail("tensor: {}", describe(made.error()));
  const void* values = nullptr;
  std::size_t count = 0;
  std::visit(
      [&](auto span) {
        values = span.data();
        count = span.size();
      },
      input.values);
  static_assert(sizeof(float) == 4 && sizeof(std::int32_t) == 4);
  const auto expected = product(input.shape);
  if (!expected || *expected != count)
    return fail("tensor of {} values for [{}]", count, fmt::join(input.shape, ", "));
  if (count) std::memcpy((*made)->data(), values, count * 4);
  return std::move(*made);
}

Result<Model> Model::open_on(const fs::path& path, std::uint64_t compute_units, Platform& platform) {
  auto url = platform.file_url(path);
  if (!url) return fail("{}: not a path", path.string());
  auto loaded = platform.load(*url, compute_units);
  if (!loaded) return fail("loading {}: {}", path.string(), describe(loaded.error()));
  return Model(platform, std::move(*loaded));
}

Result<std::vector<std::vector<float>>> Model::predict_many(std::span<const TensorInput> inputs,
                                                            std::span<const std::string> outputs) {
  // Everything the platform makes for this prediction dies with the pool,
  // which is declared first so it is destroyed last.
  auto pool = platform_->autorelease_pool();
  std::vector<NamedArray> named;
  named.reserve(inputs.size());
  for (const auto& input : inputs) {
    auto made = array(*platform_, input);
    if (!made) return std::unexpected(made.error());
    named.emplace_back(input.name, std::move(*made));
  }
  auto provider = platform_->provider(std::move(named));
  if (!provider) return fail("inputs: {}", describe(provider.error()));
  auto result = model_->predict(**provider);
  if (!result) return fail("prediction: {}", describe(result.error()));
  std::vector<std::vector<float>> vectors;
  vectors.reserve(outputs.size());
  for (const auto& name : outputs) {
    if (!(*result)->has(name)) return fail("no output `{}`", name);
    Array* output = (*result)->array(name);
    if (!output) return fail("`{}` is not a tensor", name);
    auto values = read_floats(*output);
    if (!values) return std::unexpected(values.error());
    vectors.push_back(std::move(*values));
  }
  return vectors;
}

Result<std::vector<float>> Model::predict(std::span<const TensorInput> inputs, std::string_view output) {
  const std::string name(output);
  auto vectors = predict_many(inputs, std::span(&name, 1));
  if (!vectors) return std::unexpected(vectors.error());
  if (vectors->empty()) return fail("no output `{}`", name);
  return std::move(vectors->front());
}

Status copy_dir(const fs::path& from, const fs::path& to) {
  std::error_code code;
  fs::create_directories(to, code);
  if (code) return std::unexpected(system_error(code));
  fs::directory_iterator it(from, code);
  if (code) return std::unexpected(system_error(code));
  for (; it != fs::directory_iterator(); it.increment(code)) {
    if (code) return std::unexpected(system_error(code));
    const auto& entry = *it;
    // The entry's own type: a symbolic link to a directory is copied as a file.
    const bool directory = entry.is_directory(code) && !entry.is_symlink(code);
    if (code) return std::unexpected(system_error(code));
    const auto target = to / entry.path().filename();
    if (directory) {
      if (auto copied = copy_dir(entry.path(), target); !copied) return copied;
    } else {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, code);
      if (code) return std::unexpected(system_error(code));
    }
  }
  if (code) return std::unexpected(system_error(code));
  return {};
}

Result<fs::path> compiled(const fs::path& package, Platform& platform) {
  const auto cache = model_paths::compiled_of(package);
  std::error_code ignored;
  if (fs::is_directory(cache, ignored)) return cache;

  auto url = platform.file_url(package);
  if (!url) return fail("{}: not a path", package.string());
  auto compiled_url = platform.compile(*url);
  if (!compiled_url) return fail("compiling {}: {}", package.string(), describe(compiled_url.error()));
  auto temporary = platform.file_system_path(*compiled_url, 1024);
  if (!temporary) return fail("compiled model path");

  const auto staging = model_paths::compiled_staging(package);
  // A staging tree left by an interrupted compile is stale.
  fs::remove_all(staging, ignored);
  if (auto copied = copy_dir(*temporary, staging); !copied) return std::unexpected(copied.error());
  fs::remove_all(*temporary, ignored);
  std::error_code code;
  fs::rename(staging, cache, code);
  if (code) return std::unexpected(system_error(code));
  lumaret::log::get("lumaret_ai::coreml").info("compiled {}", cache.string());
  return cache;
}

}  // namespace lumaret::ai::coreml
