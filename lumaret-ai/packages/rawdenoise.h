// The RAW denoiser behind the "denoise" extension: one fixed-size tile of
// linear three-channel data per call, through the "model_linear" graph of
// the "rawdenoise-nind" package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lumaret-ai/protocol/model_inputs.h"
#include "lumaret-core/result.h"

namespace Ort {
struct Session;
struct Value;
}  // namespace Ort

namespace lumaret::ai::rawdenoise {

// 3 × 512 × 512 floats, planar and channel-major: the graph's input tensor
// [1, 3, 512, 512] in element order, and its output likewise.
inline constexpr std::size_t kTileSide = model_inputs::kDenoiseTileSide;
inline constexpr std::size_t kTileValues = 3 * kTileSide * kTileSide;

class Denoiser {
 public:
  // Fetches the package, then builds the session on Core ML, falling back
  // to the CPU with the warning "rawdenoise on CoreML failed ({}); on the
  // CPU"; only on the CPU when LUMARET_RAWDENOISE_CPU is present (any value).
  static Result<Denoiser> open();
  // The same from graph bytes already in hand; the Core ML cache goes under
  // `models_dir`. The graph's first input and output must be float32
  // ("model_linear has no input", "denoised tile" around a missing or
  // non-float output).
  static Result<Denoiser> from_graph(std::span<const std::uint8_t> graph, const std::filesystem::path& models_dir);
  Denoiser(Denoiser&&) noexcept;
  Denoiser& operator=(Denoiser&&) noexcept;
  ~Denoiser();

  // Runs one tile (exactly kTileValues, else "tile must be 3×512×512"),
  // handed to the runtime without a copy and bound to the first input; the
  // first output must hold kTileValues floats in any shape ("unexpected
  // output size {count}").
  Result<std::vector<float>> denoise(std::span<const float> tile);
  // The same result as the reply payload: the floats' little-endian bytes
  // in the runtime's own output, valid until the next tile (never copied).
  Result<std::span<const std::uint8_t>> denoise_bytes(std::span<const float> tile);

  // Fetches and verifies the package without building a session.
  static Status prepare();
  // Whether "rawdenoise-nind.dtmodel" is a regular file in the models
  // directory (not verified).
  static bool is_ready();

 private:
  Denoiser(std::unique_ptr<Ort::Session> session, std::vector<std::string> inputs, std::vector<std::string> outputs);
  // Runs the tile; the checked output stays in last_ until the next run.
  Result<std::span<const float>> run_tile(std::span<const float> tile);
  std::unique_ptr<Ort::Session> session_;
  std::unique_ptr<Ort::Value> last_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
};

}  // namespace lumaret::ai::rawdenoise
