// The diffusion remover: fills the masked part of a 512 × 512 picture with a
// latent-diffusion inpainting model of three Core ML models (VAE encoder,
// U-Net, VAE decoder), sampled deterministically over a fixed table of ten
// timesteps from the noised picture latent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "lumaret-ai/runtime/coreml.h"
#include "lumaret-ai/generative/progress.h"
#include "lumaret-core/result.h"

namespace lumaret::ai::diffusion {

// The folder of the compiled models in the models directory.
std::filesystem::path remover_folder();

// The install steps after the download: unpack `archive` into the folder,
// compile vae_encoder, unet and vae_decoder in this order (deleting each
// package after its compile), then delete the archive. A failure stops at
// once; a later call continues from what is on disk.
Status install_archive(const std::filesystem::path& archive);

class Remover {
 public:
  // Installs when needed (prepare), then opens the three compiled models on
  // the CPU only. The first failure is returned.
  static Result<Remover> open();

  // True when "moebius-512" holds the three compiled model directories.
  // Nothing is opened or hashed.
  static bool is_ready();

  // Installs (model_archive's install): downloads and verifies the archive
  // (ensure_model) unless the three packages are already unpacked, unpacks
  // it into "moebius-512", compiles vae_encoder, unet and vae_decoder in that
  // order (deleting each package after its compile), deletes the archive.
  // Does nothing when already installed; resumes an interrupted install.
  static Status prepare();

  // Removes the folder ("removing the model" on failure), then the archive
  // and its part file, ignoring their errors.
  static Status uninstall();

  // Fills the masked pixels (mask byte ≠ 0) of `picture` (512 × 512 RGB,
  // 786432 bytes) given `mask` (512 × 512, 262144 bytes); returns the whole
  // decoded 512 × 512 RGB picture. `seed` 0 means the noise depends on the
  // content alone. `strength` in [0, 1] picks the fraction of the ten steps
  // (clamped; no step is an error). `progress` is called with (i, k + 1)
  // after each of the k U-Net steps; answering false fails with "cancelled".
  //
  // Models, all arrays row-major:
  //   vae_encoder: "image" Float32 [1, 3, 512, 512] in [−1, 1] → "latent" 16384
  //   unet: "latent" [1, 4, 64, 64], "mask" [1, 1, 64, 64], "masked_latent"
  //         [1, 4, 64, 64], "timestep" Int32 [1], "guidance" [1] → "noise" 16384
  //   vae_decoder: "latent" [1, 4, 64, 64] → "image" [1, 3, 512, 512] in [0, 1]
  Result<std::vector<std::uint8_t>> inpaint_strength(std::span<const std::uint8_t> picture,
                                                     std::span<const std::uint8_t> mask, std::uint32_t seed,
                                                     const ProgressFn& progress, float strength);

 private:
  Remover(coreml::Model vae_encoder, coreml::Model unet, coreml::Model vae_decoder)
      : vae_encoder_(std::move(vae_encoder)), unet_(std::move(unet)), vae_decoder_(std::move(vae_decoder)) {}

  coreml::Model vae_encoder_;
  coreml::Model unet_;
  coreml::Model vae_decoder_;
};

}  // namespace lumaret::ai::diffusion
