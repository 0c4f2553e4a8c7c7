// The --json forms of "faces", "people" and "kelvin": what each worker does
// with one input, and the fields of its line.
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>

#include "lumaret-client/batch.h"
#include "lumaret-client/ai.h"
#include "lumaret-client/faces.h"
#include "lumaret-client/identity.h"
#include "lumaret-client/jpeg.h"
#include "lumaret-client/picture.h"
#include "lumaret-client/progress.h"
#include "lumaret-client/raw.h"

namespace lumaret::client {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Fixed decimals keep lines short and free of float noise; dividing the
// rounded whole number gives the double that prints as those decimals.
double decimals(double value, int places) {
  const double factor = std::pow(10.0, places);
  return std::round(value * factor) / factor;
}

Json face_json(const Face& face) {
  Json landmarks = Json::array();
  for (int k = 0; k < 5; ++k)
    landmarks.push_back({decimals(face.landmarks[2 * k], 2), decimals(face.landmarks[2 * k + 1], 2)});
  return Json{{"box", {decimals(face.x, 2), decimals(face.y, 2), decimals(face.w, 2), decimals(face.h, 2)}},
              {"score", decimals(face.score, 4)},
              {"landmarks", std::move(landmarks)}};
}

void scale_face(Face& face, double factor) {
  for (double* value : {&face.x, &face.y, &face.w, &face.h}) *value *= factor;
  for (double& value : face.landmarks) value *= factor;
}

// Reads the photo, finds its faces and (with --draw) draws them; `crops`
// also cuts the aligned face crops for "people".
struct Found {
  Image photo;
  std::vector<Face> faces;
  BatchResult result;
};

// `reduce`: a large JPEG may be decoded at a fraction of its size, when only
// the faces are wanted and not the photo itself.
Result<Found> find_faces(const BatchInput& input, HelperSlot& slot, bool reduce) {
  Found found;
  auto start = Clock::now();
  std::optional<ReducedPhoto> reduced;
  if (reduce) {
    auto read = read_jpeg_reduced(input.path, kDetectorSide);
    if (!read) return std::unexpected(read.error());
    reduced = std::move(*read);
  }
  if (!reduced) {
    auto photo = read_picture(input.path);
    if (!photo) return std::unexpected(photo.error());
    found.photo = std::move(*photo);
  }
  const Letterbox box = letterbox(reduced ? reduced->image : found.photo, kDetectorSide);
  const int width = reduced ? reduced->full_width : found.photo.width;
  const int height = reduced ? reduced->full_height : found.photo.height;
  found.result.client_seconds += seconds_since(start);

  start = Clock::now();
  auto helper = slot.take();
  if (!helper) return std::unexpected(helper.error());
  auto faces = detect_faces(**helper, box);
  if (!faces) return std::unexpected(faces.error());
  slot.release();
  found.faces = std::move(*faces);
  found.result.helper_seconds += seconds_since(start);
  if (reduced)
    for (auto& face : found.faces) scale_face(face, reduced->factor);

  Json list = Json::array();
  for (const auto& face : found.faces) list.push_back(face_json(face));
  found.result.fields = Json{{"width", width}, {"height", height}, {"faces", std::move(list)}};
  return found;
}

Status draw(const BatchInput& input, Found& found) {
  if (input.draw.empty()) return {};
  const auto start = Clock::now();
  draw_faces(found.photo, found.faces);
  auto written = write_png(found.photo, input.draw);
  found.result.client_seconds += seconds_since(start);
  return written;
}

Result<BatchResult> faces_job(const BatchInput& input, HelperSlot& slot) {
  auto found = find_faces(input, slot, input.draw.empty());
  if (!found) return std::unexpected(found.error());
  if (auto drawn = draw(input, *found); !drawn) return std::unexpected(drawn.error());
  return std::move(found->result);
}

Result<BatchResult> people_job(const BatchInput& input, HelperSlot& slot) {
  // The crops are cut from the photo at full size.
  auto found = find_faces(input, slot, false);
  if (!found) return std::unexpected(found.error());
  if (!found->faces.empty()) {
    auto start = Clock::now();
    std::vector<Image> crops;
    for (const auto& face : found->faces) crops.push_back(align_face(found->photo, face));
    found->result.client_seconds += seconds_since(start);
    start = Clock::now();
    auto helper = slot.take();
    if (!helper) return std::unexpected(helper.error());
    auto vectors = embed_faces(**helper, crops);
    if (!vectors) return std::unexpected(vectors.error());
    slot.release();
    found->result.kept = std::move(*vectors);
    found->result.helper_seconds += seconds_since(start);
  }
  if (auto drawn = draw(input, *found); !drawn) return std::unexpected(drawn.error());
  return std::move(found->result);
}

// The helper writes the shortest text that reads back to its float; read as
// a double it prints the same digits again.
Result<double> json_number(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return fail("unexpected number from lumaret-raw-helper: {}", text);
  return value;
}

Result<BatchResult> kelvin_job(const BatchInput& input, HelperSlot& slot) {
  if (auto usable = check_raw_path(input.path); !usable) return std::unexpected(usable.error());
  const auto start = Clock::now();
  auto helper = slot.take();
  if (!helper) return std::unexpected(helper.error());
  auto white = as_shot_white(**helper, input.path);
  if (!white) return std::unexpected(white.error());
  slot.release();
  auto temperature = json_number(white->temperature);
  if (!temperature) return std::unexpected(temperature.error());
  auto tint = json_number(white->tint);
  if (!tint) return std::unexpected(tint.error());
  BatchResult result;
  result.fields = Json{{"temperature", *temperature}, {"tint", *tint}};
  result.helper_seconds = seconds_since(start);
  return result;
}

}  // namespace

Status run_faces_json(const Args& args) {
  return run_batch(args, {"lumaret-ai-helper", "photos", faces_job, {}});
}

Status run_kelvin_json(const Args& args) {
  return run_batch(args, {"lumaret-raw-helper", "files", kelvin_job, {}});
}

Status run_people_json(const Args& args) {
  {
    // Said once, before any input, rather than as every input's failure.
    auto helper = start_ai();
    if (!helper) return std::unexpected(helper.error());
    if (auto ready = require_installed(*helper, {"faces", "people"}); !ready) return ready;
  }
  struct Owner {
    std::size_t input;
    std::string file;
    std::size_t face;
  };
  std::vector<Owner> owners;
  std::vector<float> vectors;
  const auto collect = [&](const BatchInput& input, BatchResult& result) {
    const std::size_t count = result.kept.size() / kEmbeddingSize;
    for (std::size_t i = 0; i < count; ++i) owners.push_back({input.index, input.path, i});
    vectors.insert(vectors.end(), result.kept.begin(), result.kept.end());
  };
  Status done = run_batch(args, {"lumaret-ai-helper", "photos", people_job, collect});
  if (!done && (interrupts() > 0 || is_output_error(done.error()) || is_usage_error(done.error()))) return done;
  const auto owner = [&](std::size_t i) {
    return Json{{"file", name_json(owners[i].file)}, {"input", owners[i].input}, {"face", owners[i].face}};
  };
  const auto vector = [&](std::size_t i) { return std::span<const float>(vectors).subspan(i * kEmbeddingSize, kEmbeddingSize); };
  Json pairs = Json::array();
  for (std::size_t a = 0; a < owners.size(); ++a)
    for (std::size_t b = a + 1; b < owners.size(); ++b)
      pairs.push_back(Json{{"a", owner(a)}, {"b", owner(b)}, {"similarity", decimals(similarity(vector(a), vector(b)), 4)}});
  Json people = Json::array();
  for (const auto& person : group_people(vectors, kEmbeddingSize)) {
    Json faces = Json::array();
    for (const std::size_t face : person) faces.push_back(owner(face));
    people.push_back(std::move(faces));
  }
  const Json summary{{"similarities", std::move(pairs)}, {"threshold", kSamePerson}, {"people", std::move(people)}};
  if (auto put = write_line(json_text(summary)); !put) return put;
  return done;
}

}  // namespace lumaret::client
