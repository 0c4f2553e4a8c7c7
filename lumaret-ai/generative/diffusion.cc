#include "lumaret-ai/generative/diffusion.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "lumaret-ai/generative/diffusion_sampler.h"
#include "lumaret-ai/protocol/settings.h"
#include "lumaret-ai/packages/model_archive.h"
#include "lumaret-ai/protocol/model_paths.h"
#include "lumaret-ai/protocol/models_dir.h"
#include "lumaret-ai/imaging/planar_bytes.h"

namespace lumaret::ai::diffusion {
namespace {
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kModels{"vae_encoder", "unet", "vae_decoder"};
constexpr float kGuidance = 2.0f;
const std::vector<std::size_t> kImageShape{1, 3, kSide, kSide};
const std::vector<std::size_t> kLatentShape{1, 4, kLatentSide, kLatentSide};
const std::vector<std::size_t> kMaskShape{1, 1, kLatentSide, kLatentSide};

CoreMlArchive archive() { return {settings::moebius(), remover_folder(), kModels, Packages::deleted}; }

}  // namespace

fs::path remover_folder() { return model_paths::remover_folder(models_dir()); }

bool Remover::is_ready() {
  const auto folder = remover_folder();
  return std::all_of(kModels.begin(), kModels.end(),
                     [&](std::string_view model) { return directory_exists(model_paths::compiled_model(folder, model)); });
}

Status install_archive(const fs::path& zip) { return install_from(archive(), zip); }

Status Remover::prepare() {
  if (is_ready()) return {};
  return install(archive());
}

Status Remover::uninstall() { return lumaret::ai::uninstall(archive()); }

Result<Remover> Remover::open() {
  if (auto prepared = prepare(); !prepared) return std::unexpected(prepared.error());
  const auto folder = remover_folder();
  std::vector<coreml::Model> models;
  for (auto model : kModels) {
    auto opened = coreml::Model::open_on(model_paths::compiled_model(folder, model), coreml::kCpuOnly);
    if (!opened) return std::unexpected(opened.error());
    models.push_back(std::move(*opened));
  }
  return Remover(std::move(models[0]), std::move(models[1]), std::move(models[2]));
}

Result<std::vector<std::uint8_t>> Remover::inpaint_strength(std::span<const std::uint8_t> picture,
                                                            std::span<const std::uint8_t> mask, std::uint32_t seed,
                                                            const ProgressFn& progress, float strength) {
  if (picture.size() != kPictureBytes) return fail("picture must be {0}×{0} RGB", kSide);
  if (mask.size() != kMaskBytes) return fail("mask must be {0}×{0}", kSide);

  const auto pictures = planar_pictures(picture, mask);
  const coreml::TensorInput full[] = {coreml::TensorInput::float32("image", kImageShape, pictures.full)};
  auto latent = vae_encoder_.predict(full, "latent");
  if (!latent) return std::unexpected(latent.error());
  const coreml::TensorInput masked[] = {coreml::TensorInput::float32("image", kImageShape, pictures.masked)};
  auto masked_latent = vae_encoder_.predict(masked, "latent");
  if (!masked_latent) return std::unexpected(masked_latent.error());

  const auto cells = latent_mask(mask);
  NoiseStream noise(content_seed(picture, mask, seed));
  const auto& alphas = alphas_cumprod();
  auto steps = timesteps_for(strength);
  if (!steps) return std::unexpected(steps.error());
  if (latent->size() != kLatentValues) return fail("latent of {} values", latent->size());

  const auto offsets = offset_noise(noise);
  auto x = starting_latent(*latent, alphas[steps->front()], noise, offsets);

  const std::size_t k = steps->size();
  const float guidance[] = {kGuidance};
  for (std::size_t i = 0; i < k; ++i) {
    const std::int32_t timestep[] = {(*steps)[i]};
    const coreml::TensorInput inputs[] = {
        coreml::TensorInput::float32("latent", kLatentShape, x),
        coreml::TensorInput::float32("mask", kMaskShape, cells),
        coreml::TensorInput::float32("masked_latent", kLatentShape, *masked_latent),
        coreml::TensorInput::int32("timestep", {1}, timestep),
        coreml::TensorInput::float32("guidance", {1}, guidance),
    };
    auto epsilon = unet_.predict(inputs, "noise");
    if (!epsilon) return std::unexpected(epsilon.error());
    const double alpha_next = i + 1 < k ? alphas[(*steps)[i + 1]] : 1.0;
    ddim_step(x, *epsilon, alphas[(*steps)[i]], alpha_next);
    if (progress && !progress(i + 1, k + 1)) return fail("cancelled");
  }

  const coreml::TensorInput final_latent[] = {coreml::TensorInput::float32("latent", kLatentShape, x)};
  auto decoded = vae_decoder_.predict(final_latent, "image");
  if (!decoded) return std::unexpected(decoded.error());
  if (decoded->size() != kPictureBytes) return fail("decoder returned {} values", decoded->size());
  return planar_to_bytes(*decoded, 255.0f);
}

}  // namespace lumaret::ai::diffusion
