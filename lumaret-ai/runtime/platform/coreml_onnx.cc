// The Linux backend of the Core ML seam. A package is a directory holding
// "model.onnx" whose input and output names are the feature names; compiling
// validates it and copies it into a fresh temporary ".mlmodelc" directory (as
// the platform does); loading opens an ONNX Runtime CPU session over the
// compiled directory's model. Outputs keep their element type, so float16
// outputs reach the wrapper as float16 arrays.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <onnxruntime_cxx_api.h>

#include "lumaret-ai/runtime/platform/coreml_platform.h"
#include "lumaret-ai/runtime/session.h"
#include "lumaret-core/log.h"

namespace lumaret::ai::coreml {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kDomain = "lumaret.coreml.onnx";
constexpr std::string_view kModelFile = "model.onnx";
// Error codes as the platform numbers them.
constexpr std::int64_t kGeneric = 0;
constexpr std::int64_t kFeatureType = 1;
constexpr std::int64_t kIo = 3;
// No single array of ours comes near this; it keeps a bad shape from
// asking for unbounded memory.
constexpr std::size_t kMaxArrayBytes = std::size_t{1} << 34;

PlatformError error(std::int64_t code, std::string description, std::string user_info = {}) {
  return {code, std::move(description), std::string(kDomain), std::move(user_info)};
}

PlatformError file_error(std::int64_t code, std::string description, const fs::path& path) {
  return error(code, std::move(description), fmt::format("{{path: {}}}", path.string()));
}

std::size_t element_size(ElementType type) {
  switch (type) {
    case ElementType::Float64: return 8;
    case ElementType::Float32: return 4;
    case ElementType::Float16: return 2;
    case ElementType::Int32: return 4;
  }
  return 4;
}

ONNXTensorElementDataType onnx_type(ElementType type) {
  switch (type) {
    case ElementType::Float64: return ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE;
    case ElementType::Float32: return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    case ElementType::Float16: return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
    case ElementType::Int32: return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
  }
  return ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
}

std::optional<ElementType> element_type(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return ElementType::Float64;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return ElementType::Float32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return ElementType::Float16;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return ElementType::Int32;
    default: return std::nullopt;
  }
}

std::vector<std::ptrdiff_t> dense_strides(const std::vector<std::size_t>& shape) {
  std::vector<std::ptrdiff_t> strides(shape.size());
  std::ptrdiff_t stride = 1;
  for (std::size_t k = shape.size(); k-- > 0;) {
    strides[k] = stride;
    stride *= static_cast<std::ptrdiff_t>(shape[k]);
  }
  return strides;
}

// An input array: a dense buffer of our own.
class BufferArray final : public Array {
 public:
  BufferArray(std::vector<std::size_t> shape, ElementType type, std::size_t bytes)
      : shape_(std::move(shape)), type_(type), bytes_(bytes) {}
  ElementType type() const override { return type_; }
  std::vector<std::size_t> shape() const override { return shape_; }
  std::vector<std::ptrdiff_t> strides() const override { return dense_strides(shape_); }
  void* data() override { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::size_t> shape_;
  ElementType type_;
  std::vector<std::byte> bytes_;
};

// An output array over the runtime's own tensor; no copy.
class TensorArray final : public Array {
 public:
  TensorArray(Ort::Value value, ElementType type, std::vector<std::size_t> shape)
      : value_(std::move(value)), type_(type), shape_(std::move(shape)) {}
  ElementType type() const override { return type_; }
  std::vector<std::size_t> shape() const override { return shape_; }
  std::vector<std::ptrdiff_t> strides() const override { return dense_strides(shape_); }
  void* data() override { return value_.GetTensorMutableRawData(); }

 private:
  Ort::Value value_;
  ElementType type_;
  std::vector<std::size_t> shape_;
};

class NamedInputs final : public Provider {
 public:
  explicit NamedInputs(std::vector<NamedArray> inputs) : inputs(std::move(inputs)) {}
  std::vector<NamedArray> inputs;
};

class SessionOutputs final : public Outputs {
 public:
  std::vector<std::pair<std::string, std::unique_ptr<TensorArray>>> features;

  bool has(std::string_view name) const override {
    for (const auto& feature : features)
      if (feature.first == name) return true;
    return false;
  }
  Array* array(std::string_view name) override {
    for (auto& feature : features)
      if (feature.first == name) return feature.second.get();
    return nullptr;
  }
};

class SessionModel final : public LoadedModel {
 public:
  SessionModel(Ort::Session session, std::uint64_t compute_units)
      : session_(std::move(session)), outputs_(output_names(session_)), compute_units_(compute_units) {}

  PlatformResult<std::unique_ptr<Outputs>> predict(Provider& provider) override {
    auto& inputs = static_cast<NamedInputs&>(provider).inputs;
    std::vector<std::string> names;
    std::vector<Ort::Value> values;
    try {
      const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
      for (auto& [name, array] : inputs) {
        auto& buffer = static_cast<BufferArray&>(*array);
        std::vector<std::int64_t> shape;
        for (std::size_t dim : buffer.shape()) shape.push_back(static_cast<std::int64_t>(dim));
        names.push_back(name);
        values.push_back(Ort::Value::CreateTensor(memory, buffer.data(), buffer.size(), shape.data(), shape.size(),
                                                  onnx_type(buffer.type())));
      }
    } catch (const Ort::Exception& e) {
      return std::unexpected(error(kFeatureType, e.what()));
    }
    auto results = run(session_, names, values, outputs_);
    if (!results) return std::unexpected(error(kGeneric, results.error().message()));
    auto outputs = std::make_unique<SessionOutputs>();
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
      auto& value = (*results)[i];
      std::unique_ptr<TensorArray> array;
      if (value.IsTensor()) {
        auto info = value.GetTensorTypeAndShapeInfo();
        if (auto type = element_type(info.GetElementType())) {
          std::vector<std::size_t> shape;
          for (auto dim : info.GetShape()) shape.push_back(static_cast<std::size_t>(dim));
          array = std::make_unique<TensorArray>(std::move(value), *type, std::move(shape));
        }
      }
      outputs->features.emplace_back(outputs_[i], std::move(array));
    }
    lumaret::log::get("lumaret_ai::coreml").debug("predicted on compute units {}", compute_units_);
    return outputs;
  }

 private:
  Ort::Session session_;
  std::vector<std::string> outputs_;
  std::uint64_t compute_units_;  // recorded; the runtime here has only the CPU
};

// A new empty "{stem}-{random}.mlmodelc" in the temporary directory.
PlatformResult<fs::path> fresh_directory(const std::string& stem) {
  std::error_code code;
  auto base = fs::temp_directory_path(code);
  if (code) base = "/tmp";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = base / fmt::format("{}-{:08x}{:08x}.mlmodelc", stem, random(), random());
    if (fs::create_directory(path, code)) return path;
    if (code) return std::unexpected(file_error(kIo, code.message(), path));
  }
  return std::unexpected(file_error(kIo, "no fresh temporary directory", base));
}

class NoPool final : public Pool {};

class OnnxPlatform final : public Platform {
 public:
  std::optional<Url> file_url(const fs::path& path) override {
    if (path.empty() || path.native().find('\0') != std::string::npos) return std::nullopt;
    return Url{path};
  }

  PlatformResult<Url> compile(const Url& package) override {
    std::error_code code;
    if (!fs::is_directory(package.path, code))
      return std::unexpected(file_error(kIo, "the model package is not a directory", package.path));
    const auto model = package.path / kModelFile;
    if (!fs::is_regular_file(model, code))
      return std::unexpected(file_error(kIo, "the model package holds no model.onnx", package.path));
    // Validate as the platform's compiler would: the graph must load.
    if (auto session = session_from_path(model); !session)
      return std::unexpected(file_error(kGeneric, session.error().message(), model));

    auto temporary = fresh_directory(package.path.stem().string());
    if (!temporary) return std::unexpected(temporary.error());
    fs::copy(package.path, *temporary, fs::copy_options::recursive, code);
    if (code) {
      const auto message = code.message();
      fs::remove_all(*temporary, code);
      return std::unexpected(file_error(kIo, message, *temporary));
    }
    return Url{*temporary};
  }

  std::optional<std::string> file_system_path(const Url& url, std::size_t max_length) override {
    const auto& text = url.path.native();
    if (text.size() + 1 > max_length) return std::nullopt;
    return text;
  }

  PlatformResult<std::unique_ptr<LoadedModel>> load(const Url& compiled, std::uint64_t compute_units) override {
    std::error_code code;
    if (!fs::is_directory(compiled.path, code))
      return std::unexpected(file_error(kIo, "no compiled model at this path", compiled.path));
    const auto model = compiled.path / kModelFile;
    auto session = session_from_path(model);
    if (!session) return std::unexpected(file_error(kGeneric, session.error().message(), model));
    return std::make_unique<SessionModel>(std::move(*session), compute_units);
  }

  PlatformResult<std::shared_ptr<Array>> new_array(const std::vector<std::size_t>& shape,
                                                   ElementType type) override {
    std::size_t bytes = element_size(type);
    for (std::size_t dim : shape) {
      if (dim != 0 && bytes > kMaxArrayBytes / dim)
        return std::unexpected(error(kGeneric, fmt::format("cannot allocate an array of shape [{}]",
                                                           fmt::join(shape, ", "))));
      bytes *= dim;
    }
    return std::make_shared<BufferArray>(shape, type, bytes);
  }

  PlatformResult<std::unique_ptr<Provider>> provider(std::vector<NamedArray> inputs) override {
    return std::make_unique<NamedInputs>(std::move(inputs));
  }

  std::unique_ptr<Pool> autorelease_pool() override { return std::make_unique<NoPool>(); }
};

}  // namespace

Platform& linked_platform() {
  static OnnxPlatform platform;
  return platform;
}

}  // namespace lumaret::ai::coreml
