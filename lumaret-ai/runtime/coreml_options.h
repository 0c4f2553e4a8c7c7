// The option record of the Core ML execution provider, apart from the
// session recipe so that model headers can carry it without the runtime's
// headers.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumaret::ai {

enum class ComputeUnits { All, CpuAndNeuralEngine, CpuAndGpu, CpuOnly };

// "ALL", "CPUAndNeuralEngine", "CPUAndGPU", "CPUOnly".
constexpr std::string_view option_string(ComputeUnits units) {
  switch (units) {
    case ComputeUnits::All: return "ALL";
    case ComputeUnits::CpuAndNeuralEngine: return "CPUAndNeuralEngine";
    case ComputeUnits::CpuAndGpu: return "CPUAndGPU";
    case ComputeUnits::CpuOnly: return "CPUOnly";
  }
  return "ALL";
}

struct CoreMlOptions {
  std::optional<std::filesystem::path> cache_dir;  // absent: no cache option
  bool neural_network = false;                     // true: "NeuralNetwork", false: "MLProgram"
  bool profile_compute_plan = false;
  ComputeUnits compute_units = ComputeUnits::All;
};

}  // namespace lumaret::ai
