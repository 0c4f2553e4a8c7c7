// The prompt encoder of generative expand: one Core ML text model that takes
// the prompt tokenised twice (pad 49407 and pad 0) and returns the token and
// pooled embeddings. Installed as the "expand-text" extension in the folder
// "sdxl-text" of the models directory ("text.mlmodelc", "vocab.json",
// "merges.txt").
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "lumaret-ai/generative/clip_tokens.h"
#include "lumaret-ai/runtime/coreml.h"
#include "lumaret-core/result.h"

namespace lumaret::ai::expand {

// The models directory's "sdxl-text".
std::filesystem::path text_folder();

class TextEncoder {
 public:
  // prepare, then open_in on text_folder().
  static Result<TextEncoder> open();
  // Compiles a "text.mlpackage" left in `folder` (keeping it), then opens
  // "text.mlmodelc" on the CPU and the tokenizer. Errors: "{folder}: the text
  // model is incomplete", or the Core ML and tokenizer messages.
  static Result<TextEncoder> open_in(const std::filesystem::path& folder);

  // "text.mlmodelc" is a directory and both tokenizer files are regular files.
  static bool ready_in(const std::filesystem::path& folder);
  static bool is_ready();

  // Installs (model_archive's install): compiles an unpacked package without
  // downloading, otherwise downloads "sdxl-text-coreml.zip" and unpacks it
  // into the folder; compiles, then deletes the package and the archive.
  // Errors: those of the download, "not a ZIP archive", "unpacking the
  // model", Core ML's compile messages.
  static Status prepare();
  // Removes the folder ("removing the model"), the archive and its part file.
  static Status uninstall();

  struct Embeddings {
    std::vector<float> tokens;  // 77 × 2048, token-major
    std::vector<float> pooled;  // 1280
  };
  // One prediction: "ids1" (Int32 [1, 77], pad 49407) and "ids2" (pad 0) in,
  // "embeds" and "pooled" out. Fails with "text model returned {n} and {m}
  // values" unless the sizes are 157696 and 1280.
  Result<Embeddings> encode(std::string_view prompt);

 private:
  TextEncoder(clip_tokens::Tokenizer tokenizer, coreml::Model model)
      : tokenizer_(std::move(tokenizer)), model_(std::move(model)) {}

  clip_tokens::Tokenizer tokenizer_;
  coreml::Model model_;
};

}  // namespace lumaret::ai::expand
