// The reference side of the memory comparison: the least a program can do
// to run the given models once each. It links only the runtime, creates the
// environment and one session per model with the runtime's plain defaults,
// runs each once on inputs of the declared shapes (a dimension left open is
// 1; float inputs 0.5, others 0), keeps every session, and answers
// "ok {peak resident KiB}". It then waits for the end of its standard input,
// sessions still held, so that its pages can be read from outside, as a
// helper's are between requests.
//
//   bare_peak MODEL.onnx [MODEL.onnx ...] < /dev/null
#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// One input's memory: floats hold 0.5, anything else zero bytes.
struct Input {
  std::vector<std::int64_t> shape;
  std::vector<unsigned char> bytes;
};

Ort::Value tensor_of(Input& input, ONNXTensorElementDataType type, const Ort::MemoryInfo& memory) {
  std::size_t count = 1;
  for (auto& dim : input.shape) count *= static_cast<std::size_t>(dim = dim < 0 ? 1 : dim);
  const std::size_t width = type == ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE || type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 ? 8
                            : type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 || type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16 ? 2
                            : type == ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8 || type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8 ||
                                    type == ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL
                                ? 1
                                : 4;
  input.bytes.assign(count * width, 0);
  if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    for (std::size_t i = 0; i < count; ++i) reinterpret_cast<float*>(input.bytes.data())[i] = 0.5f;
  return Ort::Value::CreateTensor(memory, input.bytes.data(), input.bytes.size(), input.shape.data(),
                                  input.shape.size(), type);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Ort::Env env;
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<std::unique_ptr<Ort::Session>> sessions;
  for (int m = 1; m < argc; ++m) {
    auto& session = *sessions.emplace_back(std::make_unique<Ort::Session>(env, argv[m], Ort::SessionOptions{}));
    std::vector<std::string> in_names, out_names;
    std::vector<Input> inputs(session.GetInputCount());
    std::vector<Ort::Value> values;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      in_names.emplace_back(session.GetInputNameAllocated(i, allocator).get());
      const auto type = session.GetInputTypeInfo(i);  // owns what `info` views
      auto info = type.GetTensorTypeAndShapeInfo();
      inputs[i].shape = info.GetShape();
      values.push_back(tensor_of(inputs[i], info.GetElementType(), memory));
    }
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i)
      out_names.emplace_back(session.GetOutputNameAllocated(i, allocator).get());
    std::vector<const char*> in, out;
    for (const auto& name : in_names) in.push_back(name.c_str());
    for (const auto& name : out_names) out.push_back(name.c_str());
    session.Run(Ort::RunOptions{nullptr}, in.data(), values.data(), values.size(), out.data(), out.size());
  }
  std::printf("ok %ld\n", peak_kib());
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
