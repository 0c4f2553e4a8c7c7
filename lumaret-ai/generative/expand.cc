#include "lumaret-ai/generative/expand.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "lumaret-ai/generative/diffusion_noise.h"
#include "lumaret-ai/generative/diffusion_sampler.h"
#include "lumaret-ai/protocol/settings.h"
#include "lumaret-ai/generative/expand_steps.h"
#include "lumaret-ai/packages/model_archive.h"
#include "lumaret-ai/protocol/model_paths.h"
#include "lumaret-ai/protocol/models_dir.h"
#include "lumaret-ai/imaging/planar_bytes.h"
#include "lumaret-core/fd.h"
#include "lumaret-core/utf8.h"

namespace lumaret::ai::expand {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModels[] = {"vae_encoder", "unet", "vae_decoder"};

CoreMlArchive archive() {
  return {settings::sdxl_inpaint(), expand_folder(), kModels, Packages::deleted_when_compiled_here};
}

// EXPAND_GUIDANCE as a decimal float; 7.5 when unset, not UTF-8 or not a number.
float prompt_guidance() {
  const char* text = std::getenv("EXPAND_GUIDANCE");
  if (!text) return kPromptGuidance;
  std::string_view value(text);
  if (!is_valid_utf8(value)) return kPromptGuidance;
  if (value.starts_with('+')) value.remove_prefix(1);
  float guidance = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), guidance);
  if (ec != std::errc() || end != value.data() + value.size()) return kPromptGuidance;
  return guidance;
}

}  // namespace

fs::path expand_folder() { return model_paths::expand_folder(models_dir()); }

Expander::Expander(std::vector<float> embeddings, coreml::Model encoder, coreml::Model unet, coreml::Model decoder)
    : default_(std::move(embeddings)),
      current_(default_),
      vae_encoder_(std::move(encoder)),
      unet_(std::move(unet)),
      vae_decoder_(std::move(decoder)) {}

Status Expander::compile(const fs::path& folder, bool delete_packages) {
  return compile_packages(folder, kModels, delete_packages);
}

bool Expander::ready_in(const fs::path& folder) {
  return std::all_of(std::begin(kModels), std::end(kModels),
                     [&](std::string_view model) { return directory_exists(model_paths::compiled_model(folder, model)); }) &&
         file_exists(model_paths::prompt_embeddings(folder));
}

bool Expander::is_ready() { return ready_in(expand_folder()); }

Status Expander::prepare() {
  if (is_ready()) return {};
  return install(archive());
}

Status Expander::uninstall() { return lumaret::ai::uninstall(archive()); }

Result<Expander> Expander::open() {
  if (auto prepared = prepare(); !prepared) return std::unexpected(std::move(prepared.error()));
  return open_in(expand_folder());
}

Result<Expander> Expander::open_in(const fs::path& folder) {
  if (auto compiled = compile(folder, false); !compiled) return std::unexpected(std::move(compiled.error()));
  if (!ready_in(folder)) return fail("{}: the model is incomplete", folder.string());
  auto bytes = read_file(model_paths::prompt_embeddings(folder));
  if (!bytes) return fail(std::move(bytes.error()).context("reading the prompt embeddings"));
  auto embeddings = decode_embeddings(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!embeddings) return std::unexpected(std::move(embeddings.error()));

  auto encoder = coreml::Model::open_on(model_paths::compiled_model(folder, "vae_encoder"), coreml::kCpuOnly);
  if (!encoder) return std::unexpected(std::move(encoder.error()));
  auto unet = coreml::Model::open_on(model_paths::compiled_model(folder, "unet"), coreml::kCpuAndGpu);
  if (!unet) return std::unexpected(std::move(unet.error()));
  auto decoder = coreml::Model::open_on(model_paths::compiled_model(folder, "vae_decoder"), coreml::kCpuOnly);
  if (!decoder) return std::unexpected(std::move(decoder.error()));
  return Expander(std::move(*embeddings), std::move(*encoder), std::move(*unet), std::move(*decoder));
}

Status Expander::suggest(std::string_view text) {
  const std::string_view prompt = trim_white_space(text);
  if (prompt == prompt_) return {};
  if (prompt.empty()) {
    current_ = default_;
    guidance_ = kDefaultGuidance;
    prompt_.clear();
    return {};
  }
  if (!text_encoder_) {
    auto opened = TextEncoder::open();
    if (!opened) return std::unexpected(std::move(opened.error()));
    text_encoder_.emplace(std::move(*opened));
  }
  auto encoded = text_encoder_->encode(prompt);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  current_ = default_;
  std::copy(encoded->tokens.begin(), encoded->tokens.end(), current_.begin() + kTokenRow1);
  std::copy(encoded->pooled.begin(), encoded->pooled.end(), current_.begin() + kPooledRow1);
  guidance_ = prompt_guidance();
  prompt_ = std::string(prompt);
  return {};
}

Result<std::vector<std::uint8_t>> Expander::expand_from(std::span<const std::uint8_t> canvas,
                                                        std::span<const std::uint8_t> mask, std::uint32_t seed,
                                                        std::size_t steps, const ProgressFn& progress,
                                                        float strength) {
  using coreml::TensorInput;
  if (canvas.size() != kCanvasBytes) return fail("canvas must be {0}×{0} RGB", kSide);
  if (mask.size() != kMaskBytes) return fail("mask must be {0}×{0}", kSide);
  if (steps == 0) return fail("no step");

  // Each canvas picture lives only until it is encoded: at most one of the
  // 12 MiB float pictures is held at a time.
  const auto encode = [&](std::span<const std::uint8_t> hidden) -> Result<std::vector<float>> {
    const std::vector<float> planes = canvas_planes(canvas, hidden);
    const TensorInput input[] = {TensorInput::float32("image", {1, 3, kSide, kSide}, planes)};
    auto latent = vae_encoder_.predict(input, "latent");
    if (latent && latent->size() != kLatentValues) return fail("encoder returned {} values", latent->size());
    return latent;
  };
  auto masked_latent = encode(mask);
  if (!masked_latent) return std::unexpected(std::move(masked_latent.error()));
  const std::vector<float> cells = latent_mask(mask);

  const Schedule full = schedule(steps, diffusion::alphas_cumprod());
  diffusion::NoiseStream noise(diffusion::content_seed(canvas, mask, seed));
  std::vector<float> x(kLatentValues);
  Schedule run;
  if (from_noise(strength)) {
    run = full;
    const float scale = std::sqrt(run.sigmas[0] * run.sigmas[0] + 1.0f);
    noise.fill_normal(x);
    for (float& v : x) v *= scale;
  } else {
    run = tail(full, kept_steps(strength, steps));
    auto latent = encode({});
    if (!latent) return std::unexpected(std::move(latent.error()));
    const float sigma = run.sigmas[0];
    noise.fill_normal(x);
    for (std::size_t j = 0; j < kLatentValues; ++j) x[j] = (*latent)[j] + sigma * x[j];
  }
  const std::size_t k = run.timesteps.size();

  // Fixed for the run; the U-Net inputs borrow them.
  const std::span<const float> prompt_embeds(current_.data(), 2 * kTokenValues);
  const std::span<const float> pooled(current_.data() + kPooledRow0, 2 * kPooledValues);
  const std::vector<float> time_emb = time_embedding();
  const float guidance[] = {guidance_};
  std::vector<float> model_input(kLatentValues);
  std::vector<float> temb;
  for (std::size_t i = 0; i < k; ++i) {
    const float sigma = run.sigmas[i];
    const float next = run.sigmas[i + 1];
    const float scale = 1.0f / std::sqrt(sigma * sigma + 1.0f);
    for (std::size_t j = 0; j < kLatentValues; ++j) model_input[j] = x[j] * scale;
    temb = sinusoid(320, static_cast<float>(run.timesteps[i]));
    temb.resize(640);
    std::copy_n(temb.begin(), 320, temb.begin() + 320);
    const TensorInput inputs[] = {
        TensorInput::float32("latent", {1, 4, kLatentSide, kLatentSide}, model_input),
        TensorInput::float32("mask", {1, 1, kLatentSide, kLatentSide}, cells),
        TensorInput::float32("masked_latent", {1, 4, kLatentSide, kLatentSide}, *masked_latent),
        TensorInput::float32("temb", {2, 320}, temb),
        TensorInput::float32("prompt_embeds", {2, 77, 2048}, prompt_embeds),
        TensorInput::float32("pooled", {2, kPooledValues}, pooled),
        TensorInput::float32("time_emb", {2, 1536}, time_emb),
        TensorInput::float32("guidance", {1}, guidance),
    };
    auto epsilon = unet_.predict(inputs, "noise");
    if (!epsilon) return std::unexpected(std::move(epsilon.error()));
    if (epsilon->size() != kLatentValues) return fail("U-Net returned {} values", epsilon->size());
    const float delta = next - sigma;
    for (std::size_t j = 0; j < kLatentValues; ++j) x[j] += delta * (*epsilon)[j];
    if (!progress(i + 1, k + 1)) return fail("cancelled");
  }

  const TensorInput latent[] = {TensorInput::float32("latent", {1, 4, kLatentSide, kLatentSide}, x)};
  auto image = vae_decoder_.predict(latent, "image");
  if (!image) return std::unexpected(std::move(image.error()));
  if (image->size() != 3 * kPixels) return fail("decoder returned {} values", image->size());
  auto rgb = planar_to_bytes(*image, 255.0f);
  progress(k + 1, k + 1);
  return rgb;
}

}  // namespace lumaret::ai::expand
