#include "lumaret-ai/parts.h"

#include <cmath>

#include "lumaret-ai/download.h"
#include "lumaret-ai/models_dir.h"
#include "lumaret-ai/session.h"

namespace lumaret::ai::parts {

void fill_input(std::span<const std::uint8_t> picture, std::span<float> out) {
  for (std::size_t i = 0; i < picture.size(); ++i) out[i] = static_cast<float>(picture[i]) / 255.0f;
}

std::vector<std::uint8_t> quantise(std::span<const float> scores) {
  std::vector<std::uint8_t> bytes(scores.size());
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const float scaled = std::round(scores[i] * 255.0f);
    // A NaN fails both comparisons and becomes 0.
    bytes[i] = scaled > 0.0f ? static_cast<std::uint8_t>(scaled < 255.0f ? scaled : 255.0f) : 0;
  }
  return bytes;
}

Parser::Parser(std::unique_ptr<Ort::Session> session) : session_(std::move(session)) {}
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;
Parser::~Parser() = default;

Result<Parser> Parser::open() {
  auto path = ensure_model(files::parts());
  if (!path) return std::unexpected(path.error());
  return open_at(*path);
}

Result<Parser> Parser::open_at(const std::filesystem::path& path) {
  auto session = session_from_path(path);
  if (!session) return std::unexpected(session.error());
  Parser parser(std::make_unique<Ort::Session>(std::move(*session)));
  auto inputs = input_names(*parser.session_);
  if (inputs.empty()) return fail("model has no input");
  auto outputs = output_names(*parser.session_);
  if (outputs.empty()) return fail("model has no output");
  parser.input_.push_back(std::move(inputs.front()));
  parser.output_.push_back(std::move(outputs.front()));
  parser.tensor_.resize(kPictureBytes);
  return parser;
}

bool Parser::is_ready() {
  std::error_code code;
  return std::filesystem::is_regular_file(models_dir() / files::parts().name, code);
}

Result<std::vector<std::uint8_t>> Parser::parse(std::span<const std::uint8_t> picture) {
  if (picture.size() != kPictureBytes) return fail("picture must be 256×256 RGB");
  fill_input(picture, tensor_);
  constexpr std::int64_t shape[] = {1, kSide, kSide, 3};
  auto tensor = float_tensor(tensor_, shape);
  if (!tensor) return std::unexpected(tensor.error());
  auto results = run(*session_, input_, std::span(&*tensor, 1), output_);
  if (!results) return std::unexpected(results.error());
  auto view = context(float_output(results->front()), "parts output");
  if (!view) return std::unexpected(view.error());
  if (view->values.size() != kMapSize) return fail("parts model returned {} values", view->values.size());
  return quantise(view->values);
}

}  // namespace lumaret::ai::parts
