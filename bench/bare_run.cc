// The bare side of the real-model benchmarks: the least a program can do to
// answer one request with a model file. It links only the runtime, creates
// the environment and a session with the runtime's plain defaults from the
// file, runs it once on float inputs of the given shapes (0.5 throughout),
// and answers "ok {private KiB}" with its private memory after the run
// (Private_Clean + Private_Dirty of /proc/self/smaps_rollup; -1 where the
// system has none). It then waits for the end of its input before it exits,
// so that a caller may measure it too. Each --also=MODEL is one more session
// created (and kept) after the first, for a model that needs several before
// its first answer (the segmentation encoder and decoder).
//
//   bare_run MODEL NAME=1x3x518x518 [NAME=DIMS ...] [--also=MODEL ...]
#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

long private_kib() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  long total = -1;
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
      std::istringstream fields(line.substr(line.find(':') + 1));
      long kib = 0;
      fields >> kib;
      total = (total < 0 ? 0 : total) + kib;
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::vector<std::string> names;
  std::vector<std::vector<std::int64_t>> shapes;
  std::vector<std::vector<float>> data;
  std::vector<std::string> also;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--also=", 0) == 0) {
      also.push_back(arg.substr(7));
      continue;
    }
    const auto equals = arg.find('=');
    if (equals == std::string::npos) return 2;
    names.push_back(arg.substr(0, equals));
    std::vector<std::int64_t> shape;
    std::size_t count = 1;
    std::istringstream dims(arg.substr(equals + 1));
    for (std::string dim; std::getline(dims, dim, 'x');) {
      shape.push_back(std::stoll(dim));
      count *= static_cast<std::size_t>(shape.back());
    }
    shapes.push_back(shape);
    data.emplace_back(count, 0.5f);
  }
  Ort::Env env;
  Ort::Session session(env, argv[1], Ort::SessionOptions{});
  std::vector<Ort::Session> others;
  for (const auto& model : also) others.emplace_back(env, model.c_str(), Ort::SessionOptions{});
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::vector<Ort::Value> inputs;
  std::vector<const char*> input_names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    inputs.push_back(Ort::Value::CreateTensor<float>(memory, data[i].data(), data[i].size(), shapes[i].data(),
                                                     shapes[i].size()));
    input_names.push_back(names[i].c_str());
  }
  Ort::AllocatorWithDefaultOptions allocator;
  auto output = session.GetOutputNameAllocated(0, allocator);
  const char* output_name = output.get();
  auto values = session.Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(), inputs.size(), &output_name, 1);
  std::printf("ok %ld\n", values.empty() ? -1 : private_kib());
  std::fflush(stdout);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}
