// The helper against independent references on the same inputs: OpenCV's own
// face recogniser (Debian's python3-opencv), onnxruntime-node with the input
// and output conversions written apart, and transformers' own SAM 2.1
// (tests/reference/).
//
// Each check runs twice. On stand-ins with the published files' names and
// shapes (tests/fixtures/make_reference.py), always: where helper and
// reference agree on a model whose convolutions mix channels and neighbours,
// both prepare its input and read its output the same way. And on the
// published files, fetched by the helper into the kept test models folder
// (tests/support/real_models.h), when the model hub serves them: then the
// answers must also mean what they should (the same person above the
// threshold, near things brighter, the rest of the picture untouched).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <sstream>

#include <fmt/format.h>

#include "lumaret-ai/protocol/model_inputs.h"
#include "tests/ai/analysis_support.h"
#include "tests/support/https_server.h"
#include "tests/support/real_models.h"
#include "tests/support/real_sam.h"

namespace lumaret::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSface = "face_recognition_sface_2021dec.onnx";
constexpr const char* kDepth = "depth_anything_v2_small.onnx";
constexpr const char* kLama = "inpainting_lama_2025jan.onnx";
// The publisher's threshold for "the same person" on SFace's cosine.
constexpr double kSamePerson = ai::model_inputs::kSamePerson;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }
const fs::path kReference = LUMARET_SOURCE_DIR "/tests/reference";
const fs::path kNodeModules = LUMARET_SOURCE_DIR "/third_party/reference-node/node_modules";

// A models folder holding one stand-in under the published name, with a
// manifest giving its digest and an address that refuses at once.
struct StandIn {
  StandIn(const std::string& fixture_name, const std::string& name) : path(dir / "models" / name) {
    fs::create_directories(dir / "models");
    fs::copy_file(fixture(fixture_name), path);
    const nlohmann::json manifest = {
        {"files", {{name, {{"url", "https://127.0.0.1:1/x"}, {"sha256", sha256_hex(read_file(path))}}}}}};
    std::ofstream(dir / "manifest.json") << manifest.dump();
    env = {{"LUMARET_MODELS", (dir / "models").string()}, {"LUMARET_MODEL_MANIFEST", (dir / "manifest.json").string()}};
  }
  TempDir dir;
  fs::path path;
  std::map<std::string, std::string> env;
};

double correlation(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const double n = static_cast<double>(a.size());
  const double ma = std::accumulate(a.begin(), a.end(), 0.0) / n, mb = std::accumulate(b.begin(), b.end(), 0.0) / n;
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return ab / std::sqrt(aa * bb);
}

// ---- people -----------------------------------------------------------------

struct ReferenceFace {
  std::string label, person;
  std::vector<float> unit;
};

// OpenCV's faces, crops and pairwise cosines; `checks_meaning` adds the
// decisions that only a real recogniser makes.
void check_people(const std::map<std::string, std::string>& env, const fs::path& model, bool checks_meaning) {
  TempDir out;
  std::string error;
  const std::string text = run_reference(
      fmt::format(LUMARET_PYTHON " {} {} {} {}", quoted(kReference / "sface_reference.py"), quoted(model),
                  quoted(LUMARET_SOURCE_DIR "/tests/data/faces/face_detection_yunet_2023mar.onnx"), quoted(out.path())),
      error);
  ASSERT_TRUE(error.empty()) << error;
  std::vector<ReferenceFace> faces;
  std::map<std::pair<std::size_t, std::size_t>, double> theirs;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "face") {
      ReferenceFace face;
      fields >> face.label >> face.person;
      for (float v; fields >> v;) face.unit.push_back(v);
      ASSERT_EQ(face.unit.size(), 128u) << line;
      faces.push_back(std::move(face));
    } else if (kind == "match") {
      std::size_t i = 0, j = 0;
      double cosine = 0;
      fields >> i >> j >> cosine;
      theirs[{i, j}] = cosine;
    }
  }
  ASSERT_EQ(faces.size(), 5u) << text;
  const auto crops = read_bytes_of(out / "crops.rgb");
  ASSERT_EQ(crops.size(), faces.size() * 112 * 112 * 3);

  PipeDriver helper(program_path("lumaret-ai-helper"), env, std::chrono::minutes(5));
  helper.send(fmt::format("embed {}", faces.size()));
  helper.write(crops);
  ASSERT_EQ(helper.read_line(), "ok");
  const auto vectors = helper.read_floats(faces.size() * 128);
  ASSERT_EQ(vectors.size(), faces.size() * 128);
  auto mine = [&](std::size_t i) { return std::span(vectors).subspan(i * 128, 128); };
  auto dot = [](std::span<const float> a, std::span<const float> b) {
    return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
  };

  for (std::size_t i = 0; i < faces.size(); ++i) {
    SCOPED_TRACE(faces[i].label);
    EXPECT_GE(dot(mine(i), faces[i].unit), 0.99);
    EXPECT_NEAR(dot(mine(i), mine(i)), 1.0, 1e-4);
  }
  if (!checks_meaning) return;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    for (std::size_t j = i + 1; j < faces.size(); ++j) {
      SCOPED_TRACE(faces[i].label + " and " + faces[j].label);
      const double ours = dot(mine(i), mine(j)), opencv = theirs.at({i, j});
      EXPECT_EQ(ours >= kSamePerson, opencv >= kSamePerson) << ours << " against OpenCV's " << opencv;
      if (faces[i].person == faces[j].person) EXPECT_GT(ours, kSamePerson);
      else EXPECT_LT(ours, kSamePerson);
    }
  }
}

TEST(ReferenceRuns, PeopleCropsReachTheModelAsOpenCvFeedsThem) {
  StandIn model("sface_mix.onnx", kSface);
  check_people(model.env, model.path, false);
}

TEST(RealModels, PeopleAgreeWithOpenCvsRecogniser) {
  const auto sface = real_model("people", kSface);
  LUMARET_REAL_MODEL_OR_SKIP(sface);
  check_people(sface.env, sface.path, true);
}

// ---- depth ------------------------------------------------------------------

// Regions of the astronaut at 518×518: her helmet and chest patch in front,
// the wall behind her head.
struct Box {
  std::size_t x0, y0, x1, y1;
};
constexpr Box kNear[] = {{310, 410, 450, 500}, {135, 335, 200, 410}};
constexpr Box kFar[] = {{318, 20, 358, 90}};

double mean_of(std::span<const std::uint8_t> map, std::span<const Box> boxes) {
  double sum = 0, count = 0;
  for (const auto& box : boxes)
    for (std::size_t y = box.y0; y < box.y1; ++y)
      for (std::size_t x = box.x0; x < box.x1; ++x, ++count) sum += map[y * 518 + x];
  return sum / count;
}

void check_depth(const std::map<std::string, std::string>& env, const fs::path& model, bool checks_meaning) {
  TempDir out;
  std::string error;
  run_reference(fmt::format("node {} {} {} {} {}", quoted(kReference / "depth_reference.cjs"), quoted(kNodeModules),
                            quoted(model), quoted(fixture("astronaut_518.rgb")), quoted(out / "depth")),
                error);
  ASSERT_TRUE(error.empty()) << error << " (is third_party/reference-node installed by scripts/setup?)";
  const auto theirs = read_bytes_of(out / "depth.map");
  ASSERT_EQ(theirs.size(), 518u * 518);

  PipeDriver helper(program_path("lumaret-ai-helper"), env, std::chrono::minutes(5));
  helper.send("depth");
  helper.write(read_bytes_of(fixture("astronaut_518.rgb")));
  ASSERT_EQ(helper.read_line(), "ok");
  const auto ours = helper.read_bytes(theirs.size());
  ASSERT_EQ(ours.size(), theirs.size());
  EXPECT_GE(correlation(ours, theirs), 0.99);
  if (!checks_meaning) {
    // Same input, same stretch: only float rounding may move a byte.
    std::size_t apart = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) apart += std::abs(ours[i] - theirs[i]) > 1;
    EXPECT_EQ(apart, 0u);
    return;
  }
  EXPECT_GT(mean_of(ours, kNear), mean_of(ours, kFar) + 40) << "near things must be brighter";
}

TEST(ReferenceRuns, DepthInputAndStretchMatchAnIndependentRun) {
  StandIn model("depth_mix.onnx", kDepth);
  check_depth(model.env, model.path, false);
}

TEST(RealModels, DepthAgreesWithAnIndependentRuntime) {
  const auto depth = real_model("depth", kDepth);
  LUMARET_REAL_MODEL_OR_SKIP(depth);
  check_depth(depth.env, depth.path, true);
}

// ---- remove -----------------------------------------------------------------

void check_remove(const std::map<std::string, std::string>& env, const fs::path& model) {
  TempDir out;
  std::string error;
  run_reference(fmt::format("node {} {} {} {} {} {}", quoted(kReference / "lama_reference.cjs"), quoted(kNodeModules),
                            quoted(model), quoted(fixture("coffee_512.rgb")), quoted(fixture("coffee_spoon_mask.bin")),
                            quoted(out / "filled.rgb")),
                error);
  ASSERT_TRUE(error.empty()) << error << " (is third_party/reference-node installed by scripts/setup?)";
  const auto theirs = read_bytes_of(out / "filled.rgb");
  const auto picture = read_bytes_of(fixture("coffee_512.rgb"));
  const auto mask = read_bytes_of(fixture("coffee_spoon_mask.bin"));
  ASSERT_EQ(theirs.size(), picture.size());

  PipeDriver helper(program_path("lumaret-ai-helper"), env, std::chrono::minutes(5));
  helper.send("lama");
  helper.write(picture);
  helper.write(mask);
  ASSERT_EQ(helper.read_line(), "ok");
  const auto ours = helper.read_bytes(picture.size());
  ASSERT_EQ(ours.size(), picture.size());
  std::size_t inside = 0, changed_outside = 0, apart_inside = 0, changed_inside = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (mask[i / 3] == 0) {
      changed_outside += ours[i] != picture[i];
      continue;
    }
    ++inside;
    apart_inside += std::abs(ours[i] - theirs[i]) > 2;
    changed_inside += std::abs(ours[i] - picture[i]) > 8;
  }
  EXPECT_EQ(changed_outside, 0u) << "the picture outside the mask must stay as it was";
  EXPECT_EQ(apart_inside, 0u) << "of " << inside << " values inside the mask";
  EXPECT_GT(changed_inside, inside / 4) << "the masked spoon must be painted over";
}

TEST(ReferenceRuns, RemovalInputAndOutputMatchAnIndependentRun) {
  StandIn model("lama_mix.onnx", kLama);
  check_remove(model.env, model.path);
}

TEST(RealModels, RemovalAgreesWithAnIndependentRuntime) {
  const auto lama = real_model("remove", kLama);
  LUMARET_REAL_MODEL_OR_SKIP(lama);
  check_remove(lama.env, lama.path);
}

// ---- masks ------------------------------------------------------------------

// The segmenter on the package exported from the hub's SAM 2.1 weights
// (tests/support/real_sam.h); the same clicks through transformers' own
// model. Both answer in the square frame of the stretched photo.
//
// The pictures differ slightly: the helper resizes the photo to 1024 × 1024
// with Lanczos-3, the processor bilinearly. A candidate the model itself
// rates below 0.8 is one whose border such small changes move, so it may
// agree a little less.
double iou_needed(double predicted) { return predicted < 0.8 ? 0.85 : 0.95; }

void check_masks(const fs::path& photo, std::span<const SamCase> cases) {
  const auto sam = exported_sam();
  LUMARET_REAL_MODEL_OR_SKIP(sam);
  const auto reference = sam_reference(photo, cases);
  ASSERT_TRUE(reference.error.empty()) << reference.error;

  PipeDriver helper(program_path("lumaret-ai-helper"), sam.env, std::chrono::minutes(5));
  helper.send(fmt::format("sam-encode {} {}", reference.width, reference.height));
  helper.write(reference.rgb);
  ASSERT_EQ(helper.read_line(), "ok");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& theirs = reference.answers[i];
    std::vector<float> points;
    for (const auto& [x, y, label] : cases[i].points) {
      points.push_back(x / static_cast<float>(reference.width));
      points.push_back(y / static_cast<float>(reference.height));
      points.push_back(label);
    }
    for (const bool whole : {false, true}) {
      const int k = whole ? theirs.whole : theirs.best;
      const auto& expected = whole ? theirs.whole_mask : theirs.best_mask;
      SCOPED_TRACE(fmt::format("{} {}: transformers' candidate {} (predicted IoU {:.3f})", photo.filename().string(),
                               cases[i].name + (whole ? " whole" : ""), k, theirs.iou[k]));
      helper.send(fmt::format("sam-mask {}{}", cases[i].points.size(), whole ? " whole" : ""));
      helper.write_floats(points);
      ASSERT_EQ(helper.read_line(), "ok 1024");
      const auto mask = helper.read_bytes(1024 * 1024);
      ASSERT_EQ(mask.size(), expected.size());
      ASSERT_GT(std::count(expected.begin(), expected.end(), 1), 1000) << "the reference found no object";
      const double agreement = iou_of(mask, expected);
      std::printf("masks %s %s%s: candidate %d, predicted %.3f, IoU with transformers %.4f\n",
                  photo.filename().c_str(), cases[i].name.c_str(), whole ? " whole" : "", k, theirs.iou[k], agreement);
      EXPECT_GE(agreement, iou_needed(theirs.iou[k]));
    }
  }
}

// Clicks in the photos' pixels: single clicks, one with a point that
// excludes, several that add, and points a few pixels from an edge.
const SamCase kAstronaut[] = {
    {"face", {{222, 120, 1}}},
    {"shuttle", {{400, 150, 1}}},
    {"patch", {{170, 385, 1}}},
    {"suit-not-patch", {{100, 300, 1}, {170, 385, 0}}},
    {"flag-at-left-edge", {{3, 150, 1}}},
    {"helmet-at-bottom-edge", {{390, 509, 1}}},
};
const SamCase kCoffee[] = {
    {"cup", {{290, 150, 1}}},
    {"spoon", {{365, 285, 1}}},
    {"saucer-not-cup", {{120, 250, 1}, {290, 150, 0}}},
    {"cup-and-spoon", {{290, 150, 1}, {365, 285, 1}}},
    {"table-at-corner", {{596, 396, 1}}},
};

TEST(RealModels, MasksAgreeWithTransformersSam) {
  check_masks(LUMARET_SOURCE_DIR "/tests/data/photos/skimage_astronaut.png", kAstronaut);
}

// 600 × 400: the masks lie in the stretched square frame, as the reference's.
TEST(RealModels, MasksOfAWidePhotoAgreeWithTransformersSam) {
  check_masks(LUMARET_SOURCE_DIR "/tests/data/photos/skimage_coffee.png", kCoffee);
}

}  // namespace
}  // namespace lumaret::test
