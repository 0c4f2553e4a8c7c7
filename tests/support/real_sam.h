// The segmenter on real SAM 2.1 weights. The hub serves them only in the
// transformers format, so tests/reference/sam_export.py exports them to the
// package's two graphs (a stand-in for the published package, whose digest is
// never built in), in a pinned Python environment that it makes on first use
// in the tier's cache folder; transformers' own model is the reference
// (tests/reference/sam_reference.py).
//
// torch is large (some 7 GB installed), so the checks run only when the
// environment is there already or LUMARET_REAL_MODELS asks for the tier;
// otherwise they skip, saying how to run them.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tests/support/real_models.h"

namespace lumaret::test {

// The exported package, installed by the helper's model-prepare from a
// models folder of its own (${XDG_CACHE_HOME:-~/.cache}/lumaret-tests/
// sam21-models, apart from the published files) through a manifest that
// carries its digest.
RealModel exported_sam();

// Clicks in the photo's pixels, as the reference takes them.
struct SamCase {
  std::string name;
  std::vector<std::array<float, 3>> points;  // x, y, label
};

struct SamAnswer {
  std::string name;
  std::array<double, 3> iou{};
  int best = 0, whole = 0;                        // the candidates the documented rule picks
  std::vector<std::uint8_t> best_mask, whole_mask;  // 1024 × 1024, 1 inside
};

struct SamReference {
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // the photo as the reference decoded it
  std::vector<SamAnswer> answers;
  std::string error;  // when the run failed
};

// transformers' Sam2Model and Sam2Processor on `photo` and each case.
SamReference sam_reference(const std::filesystem::path& photo, std::span<const SamCase> cases);

// Intersection over union of the pixels where a is at least `a_from` and b
// is not 0.
double iou_of(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint8_t a_from = 128);

}  // namespace lumaret::test
