// The one recipe by which every ONNX model becomes an ONNX Runtime session:
// optimisation level 3, one thread per physical core, the Core ML execution
// provider only when asked for, then the model from bytes or from a path the
// caller gives (nothing here fetches or verifies a file). Each session's
// inputs and outputs are logged at debug. Models never set builder options
// themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "lumaret-ai/runtime/coreml_options.h"
#include "lumaret-core/result.h"

namespace lumaret::ai {

// The process's one runtime environment, made on first use. Runtime log
// records go to the logging facade, never to standard output.
Ort::Env& ort_env();

// Any failure the runtime throws (building a session, running it, reading a
// value) as our error: exactly the runtime's text, with no added context.
Error builder_err(const Ort::Exception& error);

// The provider options in registration order; creates `cache_dir` (and its
// parents) first, failing with "creating {path}".
Result<std::vector<std::pair<std::string, std::string>>> coreml_provider_options(const CoreMlOptions& options);

// Whether this runtime build has the Core ML provider at all; where it has
// not, registering it fails before any model is read.
bool coreml_available();

// Registers the Core ML provider on `builder`. Where the runtime lacks it, the
// runtime's own message comes back; falling back is the caller's choice.
Status with_coreml(Ort::SessionOptions& builder, const CoreMlOptions& options);

// A session over model bytes held in memory (model packages). With
// `cpu_only`, Core ML is never touched.
Result<Ort::Session> build_session(std::span<const std::uint8_t> bytes, bool cpu_only,
                                   const CoreMlOptions& options);

// A session over the model file at `path`, which the caller has verified, on
// Core ML only when `coreml` is given.
Result<Ort::Session> session_from_path(const std::filesystem::path& path,
                                       const std::optional<CoreMlOptions>& coreml = std::nullopt);

// The one fallback from Core ML to the CPU: build_session on Core ML, and
// when that fails, a warning "{model} on CoreML failed ({message}); on the
// CPU" and a second build on the CPU. With `cpu_only`, the CPU alone.
Result<Ort::Session> session_or_cpu(std::span<const std::uint8_t> bytes, bool cpu_only,
                                    const CoreMlOptions& options, std::string_view model);

// The session's ordered input and output names.
std::vector<std::string> input_names(const Ort::Session& session);
std::vector<std::string> output_names(const Ort::Session& session);

// A float tensor over caller-owned memory; the element count is checked
// against `data` (with overflow) before the tensor is made.
Result<Ort::Value> float_tensor(std::span<float> data, std::span<const std::int64_t> shape);

// Runs with inputs bound by name; runtime failures become errors.
Result<std::vector<Ort::Value>> run(Ort::Session& session,
                                    std::span<const std::string> input_names, std::span<Ort::Value> inputs,
                                    std::span<const std::string> output_names);
// The same into `outputs`, one per output name: a tensor over our memory is
// written in place, an empty value is filled by the runtime.
Status run_into(Ort::Session& session, std::span<const std::string> input_names, std::span<Ort::Value> inputs,
                std::span<const std::string> output_names, std::span<Ort::Value> outputs);

// A float output's values and shape; anything else is an error.
struct FloatView {
  std::span<const float> values;
  std::vector<std::int64_t> shape;
};
Result<FloatView> float_output(const Ort::Value& value);

// Product of dimensions; fails on negative dimensions or overflow.
Result<std::size_t> element_count(std::span<const std::int64_t> shape);

}  // namespace lumaret::ai
