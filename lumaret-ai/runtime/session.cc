#include "lumaret-ai/runtime/session.h"

#include <algorithm>
#include <cstdlib>
#include <variant>

#include <fmt/format.h>

#include "lumaret-core/log.h"
#include "lumaret-core/platform/system.h"

namespace lumaret::ai {
namespace {

void ORT_API_CALL forward_log(void*, OrtLoggingLevel severity, const char* category, const char*,
                              const char* code_location, const char* message) {
  auto& log = lumaret::log::get("lumaret_ai::ort");
  const auto level = severity >= ORT_LOGGING_LEVEL_ERROR     ? spdlog::level::err
                     : severity == ORT_LOGGING_LEVEL_WARNING ? spdlog::level::warn
                     : severity == ORT_LOGGING_LEVEL_INFO    ? spdlog::level::info
                                                             : spdlog::level::debug;
  log.log(level, "[{}] {} ({})", category, message, code_location);
}

void log_io(const Ort::Session& session) {
  auto& log = lumaret::log::get("lumaret_ai::session");
  if (!log.should_log(spdlog::level::debug)) return;
  auto describe = [](const Ort::TypeInfo& info) {
    if (info.GetONNXType() != ONNX_TYPE_TENSOR) return fmt::format("onnx type {}", static_cast<int>(info.GetONNXType()));
    auto tensor = info.GetTensorTypeAndShapeInfo();
    return fmt::format("tensor element type {} shape [{}]", static_cast<int>(tensor.GetElementType()),
                       fmt::join(tensor.GetShape(), ", "));
  };
  for (std::size_t i = 0; i < session.GetInputCount(); ++i)
    log.debug("input  {} : {}", session.GetInputNameAllocated(i, Ort::AllocatorWithDefaultOptions()).get(),
              describe(session.GetInputTypeInfo(i)));
  for (std::size_t i = 0; i < session.GetOutputCount(); ++i)
    log.debug("output {} : {}", session.GetOutputNameAllocated(i, Ort::AllocatorWithDefaultOptions()).get(),
              describe(session.GetOutputTypeInfo(i)));
}

Result<Ort::SessionOptions> new_builder() {
  try {
    Ort::SessionOptions builder;
    builder.SetGraphOptimizationLevel(ORT_ENABLE_LAYOUT);
    // One thread per physical core, as the runtime intends by default; but it
    // counts the cores itself and, where it cannot read the machine's
    // topology, runs every model on a single thread. Counted once: a model
    // open may build several sessions.
    static const int threads = static_cast<int>(core::platform::physical_cores());
    builder.SetIntraOpNumThreads(threads);
    return builder;
  } catch (const Ort::Exception& error) {
    return std::unexpected(builder_err(error));
  }
}

// The recipe itself; the model comes from memory or from a file.
using ModelSource = std::variant<std::span<const std::uint8_t>, std::filesystem::path>;

std::string describe(const ModelSource& model) {
  if (const auto* bytes = std::get_if<std::span<const std::uint8_t>>(&model))
    return fmt::format("{} bytes in memory", bytes->size());
  return std::get<std::filesystem::path>(model).string();
}

// What a session was built with, for LUMARET_LOG=debug: the options the
// recipe sets and the providers asked for, in the order the runtime tries them.
void log_recipe(const ModelSource& model, const CoreMlOptions* coreml) {
  auto& log = lumaret::log::get("lumaret_ai::session");
  if (!log.should_log(spdlog::level::debug)) return;
  log.debug("session from {}: graph optimisation level 3 (layout), {} intra-op threads, providers {}", describe(model),
            core::platform::physical_cores(), coreml ? "CoreML, then CPU" : "CPU");
}

Result<Ort::Session> new_session(const ModelSource& model, const CoreMlOptions* coreml) {
  auto builder = new_builder();
  if (!builder) return std::unexpected(builder.error());
  if (coreml) {
    if (auto registered = with_coreml(*builder, *coreml); !registered) return std::unexpected(registered.error());
  }
  log_recipe(model, coreml);
  try {
    auto session = [&] {
      if (const auto* bytes = std::get_if<std::span<const std::uint8_t>>(&model))
        return Ort::Session(ort_env(), bytes->data(), bytes->size(), *builder);
      return Ort::Session(ort_env(), std::get<std::filesystem::path>(model).c_str(), *builder);
    }();
    log_io(session);
    return session;
  } catch (const Ort::Exception& error) {
    return std::unexpected(builder_err(error));
  }
}

}  // namespace

Ort::Env& ort_env() {
  static Ort::Env env = [] {
    // This runtime build starts an event logger with the environment: a device id and
    // an event database under HOME, a session file and debug log in TMPDIR. The
    // variable, read when the environment is made, keeps that logger from starting;
    // disabling events afterwards would leave the files behind.
    ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
    Ort::Env made(ORT_LOGGING_LEVEL_WARNING, "lumaret", forward_log, nullptr);
    made.DisableTelemetryEvents();
    return made;
  }();
  return env;
}

Error builder_err(const Ort::Exception& error) { return Error(error.what()); }

Result<std::vector<std::pair<std::string, std::string>>> coreml_provider_options(const CoreMlOptions& options) {
  std::vector<std::pair<std::string, std::string>> pairs{
      {"MLComputeUnits", std::string(option_string(options.compute_units))},
      {"ModelFormat", options.neural_network ? "NeuralNetwork" : "MLProgram"},
      {"RequireStaticInputShapes", "1"},
      {"ProfileComputePlan", options.profile_compute_plan ? "1" : "0"},
  };
  if (options.cache_dir) {
    std::error_code code;
    std::filesystem::create_directories(*options.cache_dir, code);
    if (code) return fail(system_error(code).context(fmt::format("creating {}", options.cache_dir->string())));
    pairs.emplace_back("ModelCacheDirectory", options.cache_dir->string());
  }
  return pairs;
}

bool coreml_available() {
  try {
    const auto providers = Ort::GetAvailableProviders();
    return std::find(providers.begin(), providers.end(), "CoreMLExecutionProvider") != providers.end();
  } catch (const Ort::Exception&) {
    return true;  // unknown: the build decides
  }
}

Status with_coreml(Ort::SessionOptions& builder, const CoreMlOptions& options) {
  auto pairs = coreml_provider_options(options);
  if (!pairs) return std::unexpected(pairs.error());
  // The C entry point keeps the options in order; the C++ wrapper takes a hash map.
  std::vector<const char*> keys, values;
  std::vector<std::string> shown;
  for (const auto& [key, value] : *pairs) shown.push_back(key + "=" + value);
  lumaret::log::get("lumaret_ai::session").debug("CoreML provider options: {}", fmt::join(shown, ", "));
  for (const auto& [key, value] : *pairs) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  try {
    Ort::ThrowOnError(Ort::GetApi().SessionOptionsAppendExecutionProvider(builder, "CoreML", keys.data(),
                                                                          values.data(), keys.size()));
  } catch (const Ort::Exception& error) {
    return std::unexpected(builder_err(error));
  }
  return {};
}

Result<Ort::Session> build_session(std::span<const std::uint8_t> bytes, bool cpu_only,
                                   const CoreMlOptions& options) {
  return new_session(bytes, cpu_only ? nullptr : &options);
}

Result<Ort::Session> session_from_path(const std::filesystem::path& path,
                                       const std::optional<CoreMlOptions>& coreml) {
  return new_session(path, coreml ? &*coreml : nullptr);
}

Result<Ort::Session> session_or_cpu(std::span<const std::uint8_t> bytes, bool cpu_only,
                                    const CoreMlOptions& options, std::string_view model) {
  if (!cpu_only) {
    auto session = build_session(bytes, false, options);
    if (session) return session;
    lumaret::log::get("lumaret_ai::session")
        .warn("{} on CoreML failed ({}); on the CPU", model, session.error().message());
  }
  return build_session(bytes, true, options);
}

std::vector<std::string> input_names(const Ort::Session& session) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < session.GetInputCount(); ++i)
    names.emplace_back(session.GetInputNameAllocated(i, Ort::AllocatorWithDefaultOptions()).get());
  return names;
}

std::vector<std::string> output_names(const Ort::Session& session) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < session.GetOutputCount(); ++i)
    names.emplace_back(session.GetOutputNameAllocated(i, Ort::AllocatorWithDefaultOptions()).get());
  return names;
}

Result<std::size_t> element_count(std::span<const std::int64_t> shape) {
  std::size_t count = 1;
  for (std::int64_t dim : shape) {
    if (dim < 0) return fail("negative dimension {} in shape [{}]", dim, fmt::join(shape, ", "));
    if (dim != 0 && count > SIZE_MAX / static_cast<std::size_t>(dim))
      return fail("shape [{}] has too many elements", fmt::join(shape, ", "));
    count *= static_cast<std::size_t>(dim);
  }
  return count;
}

Result<Ort::Value> float_tensor(std::span<float> data, std::span<const std::int64_t> shape) {
  auto count = element_count(shape);
  if (!count) return std::unexpected(count.error());
  if (*count != data.size())
    return fail("tensor of shape [{}] needs {} values, got {}", fmt::join(shape, ", "), *count, data.size());
  try {
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    return Ort::Value::CreateTensor<float>(memory, data.data(), data.size(), shape.data(), shape.size());
  } catch (const Ort::Exception& error) {
    return std::unexpected(builder_err(error));
  }
}

Result<std::vector<Ort::Value>> run(Ort::Session& session, std::span<const std::string> input_names,
                                    std::span<Ort::Value> inputs, std::span<const std::string> output_names) {
  std::vector<Ort::Value> outputs(output_names.size());
  if (auto ran = run_into(session, input_names, inputs, output_names, outputs); !ran)
    return std::unexpected(std::move(ran.error()));
  return outputs;
}

Status run_into(Ort::Session& session, std::span<const std::string> input_names, std::span<Ort::Value> inputs,
                std::span<const std::string> output_names, std::span<Ort::Value> outputs) {
  std::vector<const char*> in, out;
  for (const auto& name : input_names) in.push_back(name.c_str());
  for (const auto& name : output_names) out.push_back(name.c_str());
  try {
    session.Run(Ort::RunOptions{nullptr}, in.data(), inputs.data(), inputs.size(), out.data(), outputs.data(),
                outputs.size());
  } catch (const Ort::Exception& error) {
    return std::unexpected(builder_err(error));
  }
  return {};
}

Result<FloatView> float_output(const Ort::Value& value) {
  try {
    if (!value.IsTensor()) return fail("output is not a tensor");
    auto info = value.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
      return fail("output has element type {}, expected float", static_cast<int>(info.GetElementType()));
    FloatView view;
    view.shape = info.GetShape();
    view.values = std::span(value.GetTensorData<float>(), info.GetElementCount());
    return view;
  } catch (const Ort::Exception& error) {
    return std::unexpected(builder_err(error));
  }
}

}  // namespace lumaret::ai
