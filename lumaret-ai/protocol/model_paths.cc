#include "lumaret-ai/protocol/model_paths.h"

#include <string>

namespace lumaret::ai::model_paths {

namespace fs = std::filesystem;
namespace {

fs::path with_suffix(const fs::path& dir, std::string_view stem, std::string_view suffix) {
  std::string name(stem);
  name += suffix;
  return dir / name;
}

fs::path replace_extension(fs::path path, std::string_view extension) {
  path.replace_extension(extension);
  return path;
}

}  // namespace

fs::path model_file(const fs::path& dir, std::string_view name) { return dir / name; }
fs::path part_file(const fs::path& file) { return replace_extension(file, "part"); }

fs::path package(const fs::path& dir, std::string_view name) { return with_suffix(dir, name, ".dtmodel"); }
fs::path package_part(const fs::path& dir, std::string_view name) { return with_suffix(dir, name, ".dtmodel.part"); }

fs::path remover_folder(const fs::path& dir) { return dir / "moebius-512"; }
fs::path expand_folder(const fs::path& dir) { return dir / "sdxl-inpaint-1024"; }
fs::path text_folder(const fs::path& dir) { return dir / "sdxl-text"; }

fs::path coreml_package(const fs::path& folder, std::string_view model) {
  return with_suffix(folder, model, ".mlpackage");
}
fs::path compiled_model(const fs::path& folder, std::string_view model) {
  return compiled_of(coreml_package(folder, model));
}
fs::path compiled_of(const fs::path& package) { return replace_extension(package, "mlmodelc"); }
fs::path compiled_staging(const fs::path& package) { return replace_extension(package, "mlmodelc.part"); }

fs::path prompt_embeddings(const fs::path& folder) { return folder / "embeds.f16"; }
fs::path vocabulary(const fs::path& folder) { return folder / "vocab.json"; }
fs::path merges(const fs::path& folder) { return folder / "merges.txt"; }

fs::path encoder_cache(const fs::path& dir) { return dir / "coreml-cache/cpu+ane/mlprogram"; }
fs::path rawdenoise_cache(const fs::path& dir) { return dir / "coreml-cache/rawdenoise"; }

}  // namespace lumaret::ai::model_paths
