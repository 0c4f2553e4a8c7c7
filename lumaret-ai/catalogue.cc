#include "lumaret-ai/catalogue.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "lumaret-ai/analysis/depth.h"
#include "lumaret-ai/generative/diffusion.h"
#include "lumaret-ai/store/download.h"
#include "lumaret-ai/protocol/settings.h"
#include "lumaret-ai/packages/dtmodel_fetch.h"
#include "lumaret-ai/generative/expand.h"
#include "lumaret-ai/analysis/face_embed.h"
#include "lumaret-ai/analysis/lama.h"
#include "lumaret-ai/packages/model_archive.h"
#include "lumaret-ai/protocol/model_paths.h"
#include "lumaret-ai/protocol/models_dir.h"
#include "lumaret-ai/analysis/parts.h"
#include "lumaret-ai/packages/rawdenoise.h"
#include "lumaret-ai/analysis/segmenter.h"
#include "lumaret-ai/generative/expand_text.h"
#include "lumaret-ai/analysis/yunet.h"

namespace lumaret::ai::catalogue {
namespace {

namespace fs = std::filesystem;

Status ensure(const ModelFile& file) {
  auto path = ensure_model(file);
  if (!path) return std::unexpected(std::move(path.error()));
  return {};
}

bool people_ready() { return FaceEmbedder::is_ready(); }

// How the helper tells, installs and removes each extension; the list itself,
// its order, sizes and downloads are extensions::definitions().
struct Actions {
  std::string_view name;
  bool (*ready)();
  Status (*prepare)();
  Status (*uninstall)();  // for the removable ones
};

Status masks_prepare() {
  auto path = dtmodel::sam().fetch(models_dir());
  if (!path) return std::unexpected(std::move(path.error()));
  return {};
}

const Actions kActions[] = {
    {"masks", [] { return Segmenter::is_ready(); }, masks_prepare, nullptr},
    {"remove", [] { return lama::Inpainter::is_ready(); }, [] { return ensure(settings::lama()); }, nullptr},
    {"parts", [] { return parts::Parser::is_ready(); }, [] { return ensure(settings::parts()); }, nullptr},
    {"depth", [] { return depth::Estimator::is_ready(); }, [] { return ensure(settings::depth()); }, nullptr},
    {"people", people_ready, [] { return ensure(settings::sface()); }, nullptr},
    {"faces", [] { return yunet::Detector::is_ready(); }, [] { return ensure(settings::yunet()); }, nullptr},
    {"denoise", [] { return rawdenoise::Denoiser::is_ready(); }, [] { return rawdenoise::Denoiser::prepare(); },
     nullptr},
    {"remove-hq", [] { return diffusion::Remover::is_ready(); }, [] { return diffusion::Remover::prepare(); },
     [] { return diffusion::Remover::uninstall(); }},
    {"expand", [] { return expand::Expander::is_ready(); }, [] { return expand::Expander::prepare(); },
     [] { return expand::Expander::uninstall(); }},
    {"expand-text", [] { return expand::TextEncoder::is_ready(); }, [] { return expand::TextEncoder::prepare(); },
     [] { return expand::TextEncoder::uninstall(); }},
};

// The actions of an extension the list has; null for any other name.
const Actions* find(std::string_view name) {
  if (!extensions::definition_of(name)) return nullptr;
  for (const Actions& actions : kActions)
    if (actions.name == name) return &actions;
  return nullptr;
}

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

std::vector<extensions::Extension> catalogue() {
  std::vector<extensions::Extension> entries;
  for (const extensions::Definition& definition : extensions::definitions()) {
    const Actions* actions = find(definition.name);
    entries.push_back({std::string(definition.name), definition.size_mb, actions && actions->ready(),
                       definition.removable});
  }
  return entries;
}

Status prepare(std::string_view name) {
  const Actions* actions = find(name);
  if (!actions) return fail("unknown model `{}`", name);
  return actions->prepare();
}

std::pair<std::uint64_t, std::uint64_t> progress(std::string_view name) {
  // The size alone: a poll asks no extension whether it is ready.
  const extensions::Definition* definition = extensions::definition_of(name);
  const std::uint64_t expected = definition ? std::uint64_t{definition->size_mb} * 1048576 : 0;
  const ModelFile* watched = definition ? definition->file : nullptr;
  if (!watched) return {0, expected};
  const fs::path file = model_paths::model_file(models_dir(), watched->name);
  const std::uint64_t present = std::max(size_or_zero(model_paths::part_file(file)), size_or_zero(file));
  return {std::min(present, expected), expected};
}

Status uninstall(std::string_view name) {
  const extensions::Definition* definition = extensions::definition_of(name);
  const Actions* actions = find(name);
  if (!definition || !definition->removable || !actions || !actions->uninstall)
    return fail("`{}` is not an extension one removes", name);
  return actions->uninstall();
}

}  // namespace lumaret::ai::catalogue
