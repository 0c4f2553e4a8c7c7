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

struct Entry {
  std::string_view name;
  std::uint32_t size_mb;
  bool removable;
  bool (*ready)();
  Status (*prepare)();
  Status (*uninstall)();
};

Status masks_prepare() {
  auto path = dtmodel::sam().fetch(models_dir());
  if (!path) return std::unexpected(std::move(path.error()));
  return {};
}

const Entry kEntries[] = {
    {"masks", 170, false, [] { return Segmenter::is_ready(); }, masks_prepare, nullptr},
    {"remove", 93, false, [] { return lama::Inpainter::is_ready(); }, [] { return ensure(settings::lama()); },
     nullptr},
    {"parts", 16, false, [] { return parts::Parser::is_ready(); }, [] { return ensure(settings::parts()); },
     nullptr},
    {"depth", 95, false, [] { return depth::Estimator::is_ready(); }, [] { return ensure(settings::depth()); },
     nullptr},
    {"people", 39, false, people_ready, [] { return ensure(settings::sface()); }, nullptr},
    {"faces", 1, false, [] { return yunet::Detector::is_ready(); }, [] { return ensure(settings::yunet()); },
     nullptr},
    {"denoise", 58, false, [] { return rawdenoise::Denoiser::is_ready(); },
     [] { return rawdenoise::Denoiser::prepare(); }, nullptr},
    {"remove-hq", 563, true, [] { return diffusion::Remover::is_ready(); },
     [] { return diffusion::Remover::prepare(); }, [] { return diffusion::Remover::uninstall(); }},
    {"expand", 2615, true, [] { return expand::Expander::is_ready(); }, [] { return expand::Expander::prepare(); },
     [] { return expand::Expander::uninstall(); }},
    {"expand-text", 697, true, [] { return expand::TextEncoder::is_ready(); },
     [] { return expand::TextEncoder::prepare(); }, [] { return expand::TextEncoder::uninstall(); }},
};

const Entry* find(std::string_view name) {
  for (const Entry& entry : kEntries)
    if (entry.name == name) return &entry;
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
  for (const Entry& entry : kEntries)
    entries.push_back({std::string(entry.name), entry.size_mb, entry.ready(), entry.removable});
  return entries;
}

Status prepare(std::string_view name) {
  const Entry* entry = find(name);
  if (!entry) return fail("unknown model `{}`", name);
  return entry->prepare();
}

std::pair<std::uint64_t, std::uint64_t> progress(std::string_view name) {
  std::uint64_t expected = 0;
  for (const extensions::Extension& extension : catalogue())
    if (extension.name == name) expected = std::uint64_t{extension.size_mb} * 1048576;
  const extensions::Download* download = extensions::download_of(name);
  const ModelFile* watched = download ? download->file : nullptr;
  if (!watched) return {0, expected};
  const fs::path file = model_paths::model_file(models_dir(), watched->name);
  const std::uint64_t present = std::max(size_or_zero(model_paths::part_file(file)), size_or_zero(file));
  return {std::min(present, expected), expected};
}

Status uninstall(std::string_view name) {
  const Entry* entry = find(name);
  if (!entry || !entry->uninstall) return fail("`{}` is not an extension one removes", name);
  return entry->uninstall();
}

}  // namespace lumaret::ai::catalogue
