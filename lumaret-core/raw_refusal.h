// The RAW decoder's refusals, as the RAW helper replies them: "unsupported or
// unreadable RAW file {path}: Apple RAW: {reason}". The decoder raises them,
// the helper replies them, and the client reads the reason back to say it in
// its own words; one header, so that none of the three can drift. Header-only:
// the client shares the words without linking the decoder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumaret::core::raw_refusal {

// The reasons with fixed words. A picture too large to render gets the
// decoder's own words, with its size.
inline constexpr std::string_view kNotRaw = "not a RAW file Core Image can read";
inline constexpr std::string_view kNoSize = "no image size";
inline constexpr std::string_view kNoOutput = "no output image";
inline constexpr std::string_view kEmptyOutput = "empty output";
inline constexpr std::string_view kNoWhite = "no as-shot white balance";
inline constexpr std::string_view kBadRegion = "bad region";

// The detail of the error case: "Apple RAW: {reason}".
inline std::string detail(std::string_view reason) { return "Apple RAW: " + std::string(reason); }

// The whole text of a refusal of `path`.
inline std::string message(std::string_view path, std::string_view detail) {
  return "unsupported or unreadable RAW file " + std::string(path) + ": " + std::string(detail);
}

// The reason of a refusal of `path` (as the helper was given it); nothing for
// any other text.
inline std::optional<std::string> reason_in(std::string_view text, std::string_view path) {
  const std::string prefix = message(path, detail(""));
  if (!text.starts_with(prefix)) return std::nullopt;
  return std::string(text.substr(prefix.size()));
}

}  // namespace lumaret::core::raw_refusal
