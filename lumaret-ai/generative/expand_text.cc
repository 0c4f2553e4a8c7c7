#include "lumaret-ai/generative/expand_text.h"

#include <string_view>

#include "lumaret-ai/protocol/settings.h"
#include "lumaret-ai/generative/expand_steps.h"
#include "lumaret-ai/packages/model_archive.h"
#include "lumaret-ai/protocol/model_paths.h"
#include "lumaret-ai/protocol/models_dir.h"
#include "lumaret-core/log.h"

namespace lumaret::ai::expand {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModels[] = {"text"};

spdlog::logger& logger() { return log::get("lumaret_ai::expand_text"); }

CoreMlArchive archive() { return {settings::sdxl_text(), text_folder(), kModels, Packages::deleted}; }

}  // namespace

fs::path text_folder() { return model_paths::text_folder(models_dir()); }

bool TextEncoder::ready_in(const fs::path& folder) {
  return directory_exists(model_paths::compiled_model(folder, kModels[0])) && file_exists(model_paths::vocabulary(folder)) &&
         file_exists(model_paths::merges(folder));
}

bool TextEncoder::is_ready() { return ready_in(text_folder()); }

Result<TextEncoder> TextEncoder::open() {
  if (auto prepared = prepare(); !prepared) return std::unexpected(std::move(prepared.error()));
  return open_in(text_folder());
}

Result<TextEncoder> TextEncoder::open_in(const fs::path& folder) {
  if (auto compiled = compile_packages(folder, kModels, false); !compiled)
    return std::unexpected(std::move(compiled.error()));
  if (!ready_in(folder)) return fail("{}: the text model is incomplete", folder.string());
  auto model = coreml::Model::open_on(model_paths::compiled_model(folder, kModels[0]), coreml::kCpuOnly);
  if (!model) return std::unexpected(std::move(model.error()));
  auto tokenizer = clip_tokens::Tokenizer::open(folder);
  if (!tokenizer) return std::unexpected(std::move(tokenizer.error()));
  return TextEncoder(std::move(*tokenizer), std::move(*model));
}

Status TextEncoder::prepare() {
  if (is_ready()) return {};
  return install(archive());
}

Status TextEncoder::uninstall() { return lumaret::ai::uninstall(archive()); }

Result<TextEncoder::Embeddings> TextEncoder::encode(std::string_view prompt) {
  logger().debug("encoding a prompt of {} bytes", prompt.size());
  const clip_tokens::Ids ids1 = tokenizer_.encode(prompt, 49407);
  const clip_tokens::Ids ids2 = tokenizer_.encode(prompt, 0);
  const coreml::TensorInput inputs[] = {
      coreml::TensorInput::int32("ids1", {1, clip_tokens::kLength}, ids1),
      coreml::TensorInput::int32("ids2", {1, clip_tokens::kLength}, ids2),
  };
  const std::string outputs[] = {"embeds", "pooled"};
  auto predicted = model_.predict_many(inputs, outputs);
  if (!predicted) return std::unexpected(std::move(predicted.error()));
  auto& values = *predicted;
  if (values.size() != 2 || values[0].size() != kTokenValues || values[1].size() != kPooledValues)
    return fail("text model returned {} and {} values", values.empty() ? 0 : values[0].size(),
                values.size() < 2 ? 0 : values[1].size());
  return Embeddings{std::move(values[0]), std::move(values[1])};
}

}  // namespace lumaret::ai::expand
