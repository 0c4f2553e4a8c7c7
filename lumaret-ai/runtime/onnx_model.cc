#include "lumaret-ai/runtime/onnx_model.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lumaret-ai/protocol/model_file.h"
#include "lumaret-ai/protocol/model_paths.h"
#include "lumaret-ai/protocol/models_dir.h"
#include "lumaret-ai/runtime/session.h"

namespace lumaret::ai {
namespace {

ONNXTensorElementDataType onnx_type(Element element) {
  switch (element) {
    case Element::Float32: return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    case Element::Float16: return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
    case Element::Int32: return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
    case Element::Int64: return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
  }
  return ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
}

// The element type of one input or output in words: ours where we have a
// name for it, the runtime's number otherwise.
std::string found_type(const Ort::TypeInfo& info) {
  if (info.GetONNXType() != ONNX_TYPE_TENSOR) return "not a tensor";
  const auto type = info.GetTensorTypeAndShapeInfo().GetElementType();
  for (auto element : {Element::Float32, Element::Float16, Element::Int32, Element::Int64})
    if (onnx_type(element) == type) return std::string(element_name(element));
  return fmt::format("element type {}", static_cast<int>(type));
}

std::string_view port_name(Port port) { return port == Port::Input ? "input" : "output"; }

// One row: where the tensor sits among the graph's names, and its check.
Result<std::string> check_row(const Ort::Session& session, const std::vector<std::string>& names,
                              const TensorSpec& row, std::string_view label) {
  const auto port = port_name(row.port);
  std::size_t index = 0;
  if (row.name.empty()) {
    if (names.empty()) return fail("{} has no {}", label, port);
  } else {
    index = static_cast<std::size_t>(std::find(names.begin(), names.end(), row.name) - names.begin());
    if (index == names.size())
      return fail(Error(fmt::format("the graph's {}s are {}", port, names.empty() ? "none" : fmt::format("{}", fmt::join(names, ", "))))
                      .context(fmt::format("{} has no {} {}", label, port, row.name)));
  }
  const auto info = row.port == Port::Input ? session.GetInputTypeInfo(index) : session.GetOutputTypeInfo(index);
  const bool matches = info.GetONNXType() == ONNX_TYPE_TENSOR &&
                       info.GetTensorTypeAndShapeInfo().GetElementType() == onnx_type(row.element);
  if (!matches)
    return fail("{} {} {} is {}, expected {}", label, port, names[index], found_type(info), element_name(row.element));
  return names[index];
}

}  // namespace

std::string_view element_name(Element element) {
  switch (element) {
    case Element::Float32: return "float32";
    case Element::Float16: return "float16";
    case Element::Int32: return "int32";
    case Element::Int64: return "int64";
  }
  return "unknown";
}

Result<GraphNames> check_graph(const Ort::Session& session, const GraphSpec& graph) {
  try {
    const auto inputs = input_names(session);
    const auto outputs = output_names(session);
    GraphNames names;
    for (const TensorSpec& row : graph.tensors) {
      auto name = check_row(session, row.port == Port::Input ? inputs : outputs, row, graph.label);
      if (!name) {
        if (!row.context.empty()) name.error().context(std::string(row.context));
        return std::unexpected(std::move(name.error()));
      }
      (row.port == Port::Input ? names.inputs : names.outputs).push_back(std::move(*name));
    }
    return names;
  } catch (const Ort::Exception& error) {
    return std::unexpected(builder_err(error));
  }
}

Result<CheckedSession> checked(Result<Ort::Session> session, const GraphSpec& graph) {
  if (!session) return std::unexpected(std::move(session.error()));
  auto names = check_graph(*session, graph);
  if (!names) return std::unexpected(std::move(names.error()));
  return CheckedSession{std::make_unique<Ort::Session>(std::move(*session)), std::move(*names)};
}

Error not_the_model(const std::filesystem::path& path, const Error& cause) {
  return Error(fmt::format("{} is not a model this helper can run ({}); delete it and install it again", path.string(),
                           cause.one_line()));
}

SingleSession::SingleSession(CheckedSession checked, std::filesystem::path file)
    : checked_(std::move(checked)), file_(std::move(file)) {}
SingleSession::SingleSession(SingleSession&&) noexcept = default;
SingleSession& SingleSession::operator=(SingleSession&&) noexcept = default;
SingleSession::~SingleSession() = default;

Result<SingleSession> SingleSession::open_at(const std::filesystem::path& path, const GraphSpec& graph) {
  auto session = checked(session_from_path(path), graph);
  if (!session) return std::unexpected(std::move(session.error()));
  return SingleSession(std::move(*session));
}

bool SingleSession::is_ready(const ModelFile& file) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(model_paths::model_file(models_dir(), file.name), ignored);
}

Result<std::vector<Ort::Value>> SingleSession::run(std::span<float> input, std::span<const std::int64_t> shape) {
  auto tensor = float_tensor(input, shape);
  if (!tensor) return std::unexpected(std::move(tensor.error()));
  auto outputs = lumaret::ai::run(*checked_.session, std::span(checked_.names.inputs).first(1),
                                  std::span(&*tensor, 1), checked_.names.outputs);
  if (!outputs) return fail(named(std::move(outputs.error())));
  return outputs;
}

Error SingleSession::named(Error error) const {
  if (file_.empty()) return error;
  return not_the_model(file_, error);
}

}  // namespace lumaret::ai
