#include "lumaret-ai/text_encoder.h"

#include <system_error>

#include "lumaret-ai/download.h"
#include "lumaret-ai/expand_steps.h"
#include "lumaret-ai/model_archive.h"
#include "lumaret-ai/models_dir.h"
#include "lumaret-core/log.h"

namespace lumaret::ai::expand {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPackage = "text.mlpackage";
constexpr const char* kCompiled = "text.mlmodelc";

spdlog::logger& logger() { return log::get("lumaret_ai::text_encoder"); }

}  // namespace

fs::path text_folder() { return models_dir() / "sdxl-text"; }

bool TextEncoder::ready_in(const fs::path& folder) {
  return directory_exists(folder / kCompiled) && file_exists(folder / "vocab.json") &&
         file_exists(folder / "merges.txt");
}

bool TextEncoder::is_ready() { return ready_in(text_folder()); }

Result<TextEncoder> TextEncoder::open() {
  if (auto prepared = prepare(); !prepared) return std::unexpected(std::move(prepared.error()));
  return open_in(text_folder());
}

Result<TextEncoder> TextEncoder::open_in(const fs::path& folder) {
  if (directory_exists(folder / kPackage)) {
    if (auto compiled = coreml::compiled(folder / kPackage); !compiled) return std::unexpected(std::move(compiled.error()));
  }
  if (!ready_in(folder)) return fail("{}: the text model is incomplete", folder.string());
  auto model = coreml::Model::open_on(folder / kCompiled, coreml::kCpuOnly);
  if (!model) return std::unexpected(std::move(model.error()));
  auto tokenizer = clip_tokens::Tokenizer::open(folder);
  if (!tokenizer) return std::unexpected(std::move(tokenizer.error()));
  return TextEncoder(std::move(*tokenizer), std::move(*model));
}

Status TextEncoder::prepare() {
  if (is_ready()) return {};
  const fs::path folder = text_folder();
  if (!directory_exists(folder / kPackage)) {
    auto zip = ensure_model(files::sdxl_text());
    if (!zip) return std::unexpected(std::move(zip.error()));
    if (auto unpacked = unpack_archive(*zip, folder); !unpacked) return unpacked;
    std::error_code ignored;
    fs::remove(*zip, ignored);
  }
  if (auto compiled = coreml::compiled(folder / kPackage); !compiled) return std::unexpected(std::move(compiled.error()));
  std::error_code ignored;
  fs::remove_all(folder / kPackage, ignored);
  logger().info("text model installed in {}", folder.string());
  return {};
}

Status TextEncoder::uninstall() {
  return remove_model(text_folder(), models_dir() / files::sdxl_text().name);
}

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
