// The reference side of the faces cold start: the least a program can do to
// answer one picture with YuNet. It links only the runtime, reads the
// 640×640 RGB picture from standard input, creates the environment and a
// session with the runtime's plain defaults from the model file, runs once,
// and answers "ok {peak resident KiB}" on standard output.
//
//   faces_bare_cold MODEL < picture.rgb
#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::size_t kSide = 640;
constexpr std::size_t kPlane = kSide * kSide;

long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::vector<std::uint8_t> picture(kPlane * 3);
  for (std::size_t done = 0; done < picture.size();) {
    const ssize_t got = ::read(0, picture.data() + done, picture.size() - done);
    if (got <= 0) return 1;
    done += static_cast<std::size_t>(got);
  }
  Ort::Env env;
  Ort::Session session(env, argv[1], Ort::SessionOptions{});
  std::vector<float> tensor(3 * kPlane);
  for (std::size_t i = 0; i < kPlane; ++i) {
    tensor[2 * kPlane + i] = picture[3 * i];
    tensor[kPlane + i] = picture[3 * i + 1];
    tensor[i] = picture[3 * i + 2];
  }
  const std::int64_t shape[] = {1, 3, kSide, kSide};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  auto input = Ort::Value::CreateTensor<float>(memory, tensor.data(), tensor.size(), shape, 4);
  std::vector<std::string> names;
  std::vector<const char*> outputs;
  for (int s : {8, 16, 32})
    for (const char* kind : {"cls", "obj", "bbox", "kps"}) names.push_back(std::string(kind) + "_" + std::to_string(s));
  for (const auto& name : names) outputs.push_back(name.c_str());
  const char* in = "input";
  auto values = session.Run(Ort::RunOptions{nullptr}, &in, &input, 1, outputs.data(), outputs.size());
  std::printf("ok %ld\n", values.size() == outputs.size() ? peak_kib() : -1);
  return 0;
}
