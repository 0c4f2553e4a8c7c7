// Face detection: decoding and suppression, a generated model whose outputs
// the test writes through the picture, and the real YuNet model on photos.
#include "lumaret-ai/analysis/yunet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>

#include "tests/ai/analysis_support.h"

namespace lumaret::ai::yunet {
namespace {

using test::fixture;

Face box(float x, float y, float w, float h, float score) {
  Face face;
  face.x = x, face.y = y, face.w = w, face.h = h, face.score = score;
  return face;
}

// The helper converts a picture as it arrives, in pieces that need not fall
// on the conversion's blocks; every split must give the planes B, G, R.
TEST(YunetInput, PiecesFillTheSamePlanesAsTheWholePicture) {
  std::vector<std::uint8_t> picture(kPictureBytes);
  std::mt19937 random(7);
  for (auto& byte : picture) byte = static_cast<std::uint8_t>(random());
  constexpr std::size_t plane = std::size_t{kSide} * kSide;
  const std::vector<std::vector<std::size_t>> splits = {
      {kPictureBytes},
      {3, 3 * 31, 3 * 33, kPictureBytes - 3 * 65},
      {3 << 16, 3 << 16, 3 << 16, 3 << 16, 3 << 16, 3 << 16, kPictureBytes - 6 * (3 << 16)},
  };
  for (const auto& split : splits) {
    SCOPED_TRACE(split.size());
    std::vector<float> input(3 * plane, -1.0f);
    const auto fed =
        test::fill_in_pieces(picture, split, [&](auto piece, std::size_t first) { fill_input(piece, first, input); });
    ASSERT_EQ(fed, kPictureBytes);
    for (std::size_t i = 0; i < plane; ++i) {
      ASSERT_EQ(input[i], picture[3 * i + 2]) << i;
      ASSERT_EQ(input[plane + i], picture[3 * i + 1]) << i;
      ASSERT_EQ(input[2 * plane + i], picture[3 * i]) << i;
    }
  }
}

TEST(YunetSuppress, KeepsTheBestOfOverlappingBoxes) {
  struct Case {
    const char* name;
    std::vector<Face> candidates;
    std::vector<float> kept_scores;  // in result order
  };
  const Case cases[] = {
      // Intersection over union 40 / 160 = 0.25: both stay.
      {"offset 6", {box(0, 0, 10, 10, 0.9f), box(6, 0, 10, 10, 0.95f)}, {0.95f, 0.9f}},
      // 50 / 150 ≈ 0.33: only the higher score stays, whatever the input order.
      {"offset 5", {box(0, 0, 10, 10, 0.9f), box(5, 0, 10, 10, 0.95f)}, {0.95f}},
      {"offset 5 vertically", {box(0, 5, 10, 10, 0.95f), box(0, 0, 10, 10, 0.9f)}, {0.95f}},
      // A dropped box suppresses nothing: the third overlaps only the second.
      {"chain", {box(0, 0, 10, 10, 0.99f), box(5, 0, 10, 10, 0.9f), box(10, 0, 10, 10, 0.85f)}, {0.99f, 0.85f}},
      {"zero area inside a box", {box(0, 0, 10, 10, 0.9f), box(5, 5, 0, 0, 0.95f)}, {0.95f, 0.9f}},
      {"two zero areas at one point", {box(5, 5, 0, 0, 0.9f), box(5, 5, 0, 0, 0.95f)}, {0.95f, 0.9f}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> scores;
    for (const auto& face : suppress(c.candidates)) scores.push_back(face.score);
    EXPECT_EQ(scores, c.kept_scores);
  }
}

TEST(YunetSuppress, EqualScoresKeepCollectionOrder) {
  std::vector<Face> candidates;
  for (int i = 0; i < 40; ++i) candidates.push_back(box(20.0f * i, 0, 10, 10, i % 2 ? 0.9f : 0.85f));
  const auto kept = suppress(candidates);
  ASSERT_EQ(kept.size(), 40u);
  for (std::size_t i = 1; i < kept.size(); ++i) {
    if (kept[i].score == kept[i - 1].score) EXPECT_LT(kept[i - 1].x, kept[i].x) << i;
    else EXPECT_GT(kept[i - 1].score, kept[i].score) << i;
  }
}

TEST(YunetDecode, ShortBoxOrLandmarkOutputsAreErrors) {
  const std::vector<float> one(4, 1.0f), boxes(4 * 4, 0.0f), marks(10 * 4, 0.0f);
  const std::vector<float> four(4, 1.0f);
  std::vector<Face> candidates;
  EXPECT_TRUE(decode(32, {four, four, boxes, marks}, candidates));
  EXPECT_EQ(candidates.size(), 4u);
  // n is the shorter of cls and obj; bbox and kps must cover it.
  EXPECT_TRUE(decode(32, {four, std::span(four).first(2), std::span(boxes).first(8), std::span(marks).first(20)},
                     candidates));
  auto short_box = decode(32, {four, four, std::span(boxes).first(15), marks}, candidates);
  ASSERT_FALSE(short_box);
  EXPECT_EQ(short_box.error().message(), "bbox_32 has 15 values for 4 anchors");
  auto short_marks = decode(16, {four, four, boxes, std::span(marks).first(39)}, candidates);
  ASSERT_FALSE(short_marks);
  EXPECT_EQ(short_marks.error().message(), "kps_16 has 39 values for 4 anchors");
}

// Anchors are chosen by the product of the clamped scores before any square
// root; the choice must be exactly that of comparing sqrt(cls × obj) with
// 0.8, for every pair of scores around the threshold.
TEST(YunetDecode, KeepsExactlyTheAnchorsScoringAtLeastTheThreshold) {
  std::vector<float> cls, obj;
  for (float base : {0.8f, 0.64f, 1.0f}) {
    float low = base, high = base;
    for (int step = 0; step < 300; ++step) {
      cls.insert(cls.end(), {low, high, low, high});
      obj.insert(obj.end(), {base == 0.64f ? 1.0f : low, base == 0.64f ? 1.0f : high, 1.0f, 0.8f});
      low = std::nextafter(low, 0.0f);
      high = std::nextafter(high, 2.0f);
    }
  }
  cls.push_back(std::numeric_limits<float>::quiet_NaN());
  obj.push_back(1.0f);
  const std::vector<float> boxes(4 * cls.size(), 0.0f), marks(10 * cls.size(), 0.0f);
  std::vector<Face> candidates;
  ASSERT_TRUE(decode(32, {cls, obj, boxes, marks}, candidates));
  std::vector<float> expected;
  for (std::size_t i = 0; i < cls.size(); ++i) {
    const float score = std::sqrt(std::clamp(cls[i], 0.0f, 1.0f) * std::clamp(obj[i], 0.0f, 1.0f));
    if (score >= kMinScore) expected.push_back(score);
  }
  std::vector<float> kept;
  for (const Face& face : candidates) kept.push_back(face.score);
  EXPECT_EQ(kept, expected);
  EXPECT_GT(expected.size(), 100u);
  EXPECT_LT(expected.size(), cls.size() - 100);
}

// The probe model's outputs are slices of the B plane: writes bytes there.
class Probe {
 public:
  Probe() : picture_(kPictureBytes, 0) {}
  // Sets anchor `anchor` of `stride`: cls and obj bytes (value / 100),
  // four bbox and ten kps bytes (value (byte − 128) / 32).
  void set(int stride, std::size_t anchor, std::uint8_t cls, std::uint8_t obj, std::array<std::uint8_t, 4> bbox,
           std::array<std::uint8_t, 10> kps) {
    put(stride, 0, anchor, std::span(&cls, 1));
    put(stride, 1, anchor, std::span(&obj, 1));
    put(stride, 2, anchor, bbox);
    put(stride, 3, anchor, kps);
  }
  const std::vector<std::uint8_t>& picture() const { return picture_; }

 private:
  void put(int stride, int kind, std::size_t anchor, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t widths[] = {1, 1, 4, 10};
    std::size_t offset = 0;
    for (int s : {8, 16, 32}) {
      const std::size_t n = (640 / s) * (640 / s);
      for (int k = 0; k < 4; ++k) {
        if (s == stride && k == kind) {
          for (std::size_t i = 0; i < bytes.size(); ++i) picture_[3 * (offset + anchor * widths[k] + i) + 2] = bytes[i];
          return;
        }
        offset += n * widths[k];
      }
    }
  }
  std::vector<std::uint8_t> picture_;
};

constexpr std::array<std::uint8_t, 4> kCentred = {128, 128, 128, 128};
constexpr std::array<std::uint8_t, 10> kMarks = {128, 128, 136, 120, 144, 112, 152, 104, 160, 96};

TEST(YunetProbe, AnchorsDecodeOnTheirGridWithClampedScores) {
  auto detector = Detector::open_at(fixture("yunet_probe.onnx"));
  ASSERT_TRUE(detector) << detector.error().message();
  Probe probe;
  probe.set(8, 83, 80, 80, kCentred, kMarks);                    // row 1, col 3; score exactly 0.8
  probe.set(8, 85, 79, 80, kCentred, kMarks);                    // just under 0.8
  probe.set(16, 207, 130, 81, {160, 96, 160, 128}, kMarks);      // cls 1.3 counts as 1: score 0.9
  probe.set(16, 100, 130, 50, kCentred, kMarks);                 // 1 × 0.5 is under 0.8 (1.3 × 0.5 is not)
  probe.set(32, 399, 100, 100, kCentred, kMarks);                // last anchor, score 1
  auto faces = detector->detect(probe.picture());
  ASSERT_TRUE(faces) << faces.error().message();
  ASSERT_EQ(faces->size(), 3u);

  const auto& top = (*faces)[0];
  EXPECT_FLOAT_EQ(top.score, 1.0f);
  EXPECT_FLOAT_EQ(top.x, 592);
  EXPECT_FLOAT_EQ(top.y, 592);
  EXPECT_FLOAT_EQ(top.w, 32);
  EXPECT_FLOAT_EQ(top.h, 32);

  const auto& mid = (*faces)[1];
  EXPECT_NEAR(mid.score, 0.9f, 1e-6);
  const float e16 = std::exp(1.0f) * 16;
  EXPECT_FLOAT_EQ(mid.w, e16);
  EXPECT_FLOAT_EQ(mid.h, 16);
  EXPECT_FLOAT_EQ(mid.x, 8 * 16 - e16 / 2);  // col 7 + 1
  EXPECT_FLOAT_EQ(mid.y, 4 * 16 - 8);        // row 5 − 1

  const auto& low = (*faces)[2];
  EXPECT_FLOAT_EQ(low.score, 0.8f);
  EXPECT_FLOAT_EQ(low.x, 20);
  EXPECT_FLOAT_EQ(low.y, 4);
  EXPECT_FLOAT_EQ(low.w, 8);
  EXPECT_FLOAT_EQ(low.h, 8);
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FLOAT_EQ(low.landmarks[2 * k], 24 + 2 * k);
    EXPECT_FLOAT_EQ(low.landmarks[2 * k + 1], 8 - 2 * k);
  }

  // On the wire: x, y, w, h, score, then the points.
  const auto floats = to_floats(*faces);
  ASSERT_EQ(floats.size(), 45u);
  EXPECT_EQ(std::vector<float>(floats.begin() + 30, floats.end()),
            (std::vector<float>{20, 4, 8, 8, low.score, 24, 8, 26, 6, 28, 4, 30, 2, 32, 0}));
}

TEST(YunetProbe, BrokenModelsAndPicturesAreErrors) {
  auto missing = Detector::open_at(fixture("yunet_no_kps32.onnx"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "face model has no output kps_32");

  auto short_box = Detector::open_at(fixture("yunet_short_bbox16.onnx"));
  ASSERT_TRUE(short_box) << short_box.error().message();
  auto faces = short_box->detect(std::vector<std::uint8_t>(kPictureBytes, 0));
  ASSERT_FALSE(faces);
  EXPECT_EQ(faces.error().message(), "bbox_16 has 3200 values for 1600 anchors");

  auto detector = Detector::open_at(fixture("yunet_probe.onnx"));
  ASSERT_TRUE(detector);
  for (std::size_t size : {std::size_t{0}, kPictureBytes - 1, kPictureBytes + 3, kPictureBytes / 4}) {
    SCOPED_TRACE(size);
    auto wrong = detector->detect(std::vector<std::uint8_t>(size, 0));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "picture must be 640×640 RGB");
  }
  auto none = detector->detect(std::vector<std::uint8_t>(kPictureBytes, 0));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The real model on photos scaled to 640×640 by the fixture script.
std::filesystem::path real_model() { return LUMARET_SOURCE_DIR "/tests/data/faces/face_detection_yunet_2023mar.onnx"; }

struct Point {
  float x, y;
};

// Hand-placed on the astronaut photo, in the 640×640 frame: the eye on the
// picture's left, the other eye, the nose tip, the mouth corners.
constexpr Point kAstronautMarks[5] = {{254.7f, 125.6f}, {307.8f, 128.1f}, {279.7f, 157.5f},
                                      {254.7f, 178.1f}, {304.7f, 176.6f}};
constexpr float kAstronautBox[4] = {225, 97, 112, 128};  // hairline to chin, cheek to cheek

float overlap(const Face& face, const float (&box)[4]) {
  const float w = std::max(0.0f, std::min(face.x + face.w, box[0] + box[2]) - std::max(face.x, box[0]));
  const float h = std::max(0.0f, std::min(face.y + face.h, box[1] + box[3]) - std::max(face.y, box[1]));
  return w * h / (face.w * face.h + box[2] * box[3] - w * h);
}

// Landmarks where a person puts them, inside the box, eyes above the mouth.
void expect_face_like(const Face& face, const Point (&marks)[5], float tolerance) {
  EXPECT_GE(face.score, kMinScore);
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const float x = face.landmarks[2 * k], y = face.landmarks[2 * k + 1];
    EXPECT_NEAR(x, marks[k].x, tolerance);
    EXPECT_NEAR(y, marks[k].y, tolerance);
    EXPECT_TRUE(x > face.x && x < face.x + face.w && y > face.y && y < face.y + face.h);
  }
  for (int eye : {1, 3}) {
    EXPECT_LT(face.landmarks[eye], face.landmarks[5]);  // eyes above the nose tip
    EXPECT_LT(face.landmarks[5], face.landmarks[7]);    // nose above the mouth
    EXPECT_LT(face.landmarks[eye], face.landmarks[9]);
  }
}

TEST(YunetReal, FindsTheFacesOnPhotos) {
  auto detector = Detector::open_at(real_model());
  ASSERT_TRUE(detector) << detector.error().message();

  auto astronaut = detector->detect(test::read_bytes_of(fixture("skimage_astronaut_640.rgb")));
  ASSERT_TRUE(astronaut) << astronaut.error().message();
  ASSERT_EQ(astronaut->size(), 1u);
  EXPECT_GT(overlap(astronaut->front(), kAstronautBox), 0.6f);
  expect_face_like(astronaut->front(), kAstronautMarks, 10);

  // The same photo twice at half size, side by side, 160 pixels down.
  auto pair = detector->detect(test::read_bytes_of(fixture("astronaut_pair_640.rgb")));
  ASSERT_TRUE(pair) << pair.error().message();
  ASSERT_EQ(pair->size(), 2u);
  std::vector<Face> by_x = *pair;
  std::sort(by_x.begin(), by_x.end(), [](const Face& a, const Face& b) { return a.x < b.x; });
  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side);
    Point marks[5];
    for (int k = 0; k < 5; ++k) marks[k] = {kAstronautMarks[k].x / 2 + 320 * side, kAstronautMarks[k].y / 2 + 160};
    expect_face_like(by_x[side], marks, 6);
  }

  auto coffee = detector->detect(test::read_bytes_of(fixture("skimage_coffee_640.rgb")));
  ASSERT_TRUE(coffee) << coffee.error().message();
  EXPECT_TRUE(coffee->empty());
}

// Another runtime (onnxruntime-node, installed by scripts/setup) and a
// decoder written apart, in JavaScript, must find the same faces.
TEST(YunetReal, AgreesWithAnIndependentRuntimeAndDecoder) {
  auto detector = Detector::open_at(real_model());
  ASSERT_TRUE(detector) << detector.error().message();
  for (const char* picture : {"skimage_astronaut_640.rgb", "astronaut_pair_640.rgb"}) {
    SCOPED_TRACE(picture);
    const std::string command = fmt::format("node '{}' '{}' '{}' '{}'", LUMARET_SOURCE_DIR "/tests/reference/yunet_reference.cjs",
                                            LUMARET_SOURCE_DIR "/third_party/reference-node/node_modules",
                                            real_model().string(), fixture(picture).string());
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    ASSERT_EQ(::pclose(pipe), 0) << "the reference run failed (is third_party/reference-node installed by scripts/setup?)";

    auto faces = detector->detect(test::read_bytes_of(fixture(picture)));
    ASSERT_TRUE(faces) << faces.error().message();
    std::istringstream lines(text);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      ASSERT_LT(count, faces->size()) << text;
      std::istringstream fields(line);
      const auto mine = to_floats(std::span(&(*faces)[count], 1));
      for (std::size_t i = 0; i < kFaceFloats; ++i) {
        double theirs = std::numeric_limits<double>::quiet_NaN();
        fields >> theirs;
        EXPECT_NEAR(mine[i], theirs, i == 4 ? 1e-3 : 1.0) << "face " << count << " value " << i;
      }
    }
    EXPECT_EQ(count, faces->size());
  }
}

}  // namespace
}  // namespace lumaret::ai::yunet
