// Generative expand: fills the masked part of a 1024×1024 canvas with an SDXL
// inpainting model split into three Core ML models (VAE encoder, U-Net, VAE
// decoder) and stored prompt embeddings, optionally steered by a prompt
// through the text encoder. Installed as the "expand" extension in the folder
// "sdxl-inpaint-1024" of the models directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumaret-ai/runtime/coreml.h"
#include "lumaret-ai/generative/progress.h"
#include "lumaret-ai/generative/expand_text.h"
#include "lumaret-core/result.h"

namespace lumaret::ai::expand {

// The models directory's "sdxl-inpaint-1024".
std::filesystem::path expand_folder();

class Expander {
 public:
  // prepare, then open_in on expand_folder().
  static Result<Expander> open();
  // Compiles packages left in `folder` (keeping them), reads "embeds.f16",
  // opens the encoder and decoder on the CPU and the U-Net on CPU and GPU.
  // Errors: "{folder}: the model is incomplete", "reading the prompt
  // embeddings", "prompt embeddings of {n} values", Core ML's messages.
  static Result<Expander> open_in(const std::filesystem::path& folder);

  // For vae_encoder, unet, vae_decoder: compiles a package that has no
  // compiled directory yet, deleting it afterwards when `delete_packages`.
  static Status compile(const std::filesystem::path& folder, bool delete_packages);

  // Three compiled directories and "embeds.f16" as a regular file.
  static bool ready_in(const std::filesystem::path& folder);
  static bool is_ready();
  // Installs: compiles unpacked packages without downloading, otherwise
  // downloads "sdxl-inpaint-1024-coreml.zip", unpacks, compiles and deletes
  // the archive (kept when the compile fails).
  static Status prepare();
  // Removes the folder ("removing the model"), the archive and its part file.
  static Status uninstall();

  // Makes `prompt` (trimmed) the one later expansions use. The empty prompt
  // restores the stored embeddings and guidance 3.0; another prompt runs the
  // text encoder (opening it, and installing it, on first use) and takes the
  // guidance from EXPAND_GUIDANCE (7.5 when unusable). The same prompt again
  // does nothing. On failure nothing changes.
  Status suggest(std::string_view prompt);

  // The decoded 1024×1024 RGB canvas. `canvas` is 3145728 RGB bytes, `mask`
  // 1048576 bytes (128 or more = generate). Runs `steps` Euler steps from
  // noise when strength ≥ 0.999, else the last max(strength, 0)·steps of
  // them (at least one) from the encoded canvas plus noise. Calls progress
  // (i, k + 1) after each step, stopping with "cancelled" when it answers
  // false, then (k + 1, k + 1) once after decoding. The noise comes from the
  // canvas, the mask and `seed` (0: content alone). Never changes the
  // expander. Errors: "canvas must be 1024×1024 RGB", "mask must be
  // 1024×1024", "no step", "encoder returned {n} values", "U-Net returned
  // {n} values", "decoder returned {n} values", "cancelled", Core ML's.
  Result<std::vector<std::uint8_t>> expand_from(std::span<const std::uint8_t> canvas,
                                                std::span<const std::uint8_t> mask, std::uint32_t seed,
                                                std::size_t steps, const ProgressFn& progress, float strength);

  const std::string& prompt() const { return prompt_; }
  float guidance() const { return guidance_; }
  bool has_text_encoder() const { return text_encoder_.has_value(); }
  // The 317952 values handed to the U-Net (tokens then pooled, rows 0 and 1).
  std::span<const float> current_embeddings() const { return current_; }

 private:
  Expander(std::vector<float> embeddings, coreml::Model encoder, coreml::Model unet, coreml::Model decoder);

  std::vector<float> default_;
  std::vector<float> current_;
  std::string prompt_;
  std::optional<TextEncoder> text_encoder_;
  coreml::Model vae_encoder_;
  coreml::Model unet_;
  coreml::Model vae_decoder_;
  float guidance_ = 3.0f;
};

}  // namespace lumaret::ai::expand
