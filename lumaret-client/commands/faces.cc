/*
 * Finds faces in photos with the AI helper and gives them out as a drawn picture with a table, or
 * as JSON fields in a batch. Both ways fit the photo into the detector's square frame, send it
 * through detect_faces, which maps the answer back to the pixels of the picture it was given, and
 * draw with draw_faces. The batch way may detect on a reduced JPEG; find_faces then scales the
 * faces up to the full photo before anything is reported. Drawing needs the full picture, so a job
 * that draws must not reduce.
 */
#include "lumaret-client/commands/faces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lumaret-ai/protocol/settings.h"
#include "lumaret-client/cli.h"
#include "lumaret-client/helpers/ai.h"
#include "lumaret-client/helpers/batch.h"
#include "lumaret-client/helpers/raw.h"
#include "lumaret-client/output.h"
#include "lumaret-client/pictures/jpeg.h"
#include "lumaret-client/pictures/label_layout.h"

namespace lumaret::client {
namespace {

// Per face: left, top, width, height, score, then five landmarks as x and y, 4 + 1 + 10 values.
constexpr std::size_t kFaceFloats = 15;
// Right eye, left eye, nose tip, right and left mouth corner.
constexpr std::array<Rgb, 5> kLandmarkColours{{{40, 120, 255}, {255, 60, 60}, {60, 220, 60}, {230, 60, 230}, {255, 220, 0}}};

// Landmarks are stored flat, x before y, so point k is at 2k and 2k + 1. The coordinates must
// already be in the full photo's pixels, as nothing is scaled here.
Json face_json(const Face& face) {
  Json landmarks = Json::array();
  for (int k = 0; k < 5; ++k)
    landmarks.push_back({decimals(face.landmarks[2 * k], 2), decimals(face.landmarks[2 * k + 1], 2)});
  return Json{{"box", {decimals(face.x, 2), decimals(face.y, 2), decimals(face.w, 2), decimals(face.h, 2)}},
              {"score", decimals(face.score, 4)},
              {"landmarks", std::move(landmarks)}};
}

// Scales all positions and lengths and leaves the score alone.
void scale_face(Face& face, double factor) {
  for (double* value : {&face.x, &face.y, &face.w, &face.h}) *value *= factor;
  for (double& value : face.landmarks) value *= factor;
}

Result<BatchResult> faces_job(const BatchInput& input, HelperSlot& slot) {
  // A reduced read is allowed only if nothing is to be drawn, because draw_found paints on the
  // full photo.
  auto found = find_faces(input, slot, input.draw.empty());
  if (!found) return std::unexpected(found.error());
  if (auto drawn = draw_found(input, *found); !drawn) return std::unexpected(drawn.error());
  return std::move(found->result);
}

}  // namespace

Result<std::vector<Face>> detect_faces(Helper& helper, const Image& photo) {
  return detect_faces(helper, letterbox(photo, kDetectorSide));
}

// The reply is a count as its single word, followed by that many groups of kFaceFloats floats. Any
// fault in the count gives the same error.
Result<std::vector<Face>> detect_faces(Helper& helper, const Letterbox& box) {
  auto words = ask(helper, "faces", {box.square.pixels});
  if (!words) return std::unexpected(words.error());
  auto count = words->size() == 1 ? number((*words)[0]) : fail("a count");
  // More faces than anchors cannot come from a sane detector.
  if (!count || *count > 100000) return fail("unexpected reply from lumaret-ai-helper to faces");
  auto values = helper.read_floats(*count * kFaceFloats);
  if (!values) return std::unexpected(values.error());
  std::vector<Face> faces;
  for (std::size_t i = 0; i < *count; ++i) {
    const float* f = values->data() + i * kFaceFloats;
    // Only a division leads back to the photo, so this relies on the letterbox placing it at the
    // frame's left top corner. With a scale of 0.5, a frame position of 320 is 640 in the photo.
    Face face{f[0] / box.scale_x, f[1] / box.scale_y, f[2] / box.scale_x, f[3] / box.scale_y, f[4], {}};
    // Even entries are x and odd ones y, each with its own scale.
    for (int k = 0; k < 10; ++k) face.landmarks[k] = f[5 + k] / (k % 2 ? box.scale_y : box.scale_x);
    faces.push_back(face);
  }
  return faces;
}

void draw_faces(Image& photo, const std::vector<Face>& faces) {
  const int longer = std::max(photo.width, photo.height);
  // Line and text grow with the photo: a longer side of 4000 gives a thickness of 12 and a text
  // scale of 12, one of 600 gives 2 and 2.
  const int thickness = std::max(2, longer / 320);
  const int text_scale = std::max(1, (longer + 150) / 330);
  std::vector<std::string> texts;
  std::vector<Rect> boxes, sizes;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const Face& face = faces[i];
    draw_rect(photo, face.x, face.y, face.w, face.h, thickness, {0, 255, 128});
    const double radius = std::max(2.0, face.w / 30);
    for (int k = 0; k < 5; ++k) draw_disc(photo, face.landmarks[2 * k], face.landmarks[2 * k + 1], radius, kLandmarkColours[k]);
    // The number is the face's place in the vector plus one, so it matches the row that run_faces
    // prints for it.
    texts.push_back(fmt::format("{} {:.2f}", i + 1, face.score));
    const LabelSize size = label_size(texts.back(), text_scale);
    // The box as drawn, its line included.
    boxes.push_back({static_cast<int>(std::lround(face.x)) - thickness, static_cast<int>(std::lround(face.y)) - thickness,
                     static_cast<int>(std::lround(face.w)) + 2 * thickness,
                     static_cast<int>(std::lround(face.h)) + 2 * thickness});
    // Only the size matters here; the position is what place_labels finds. `texts`, `boxes` and
    // `sizes` share one index, which the drawing loop below relies on.
    sizes.push_back({0, 0, size.width, size.height});
  }
  // Labels after all the boxes, so that no box is drawn over a label.
  const auto spots = place_labels(boxes, sizes, photo.width, photo.height, 0);
  for (std::size_t i = 0; i < spots.size(); ++i) draw_label(photo, spots[i].x, spots[i].y, texts[i], text_scale, {0, 255, 128});
}

// With `reduce` the photo may be read at a smaller size, and found.photo is then left without
// pixels. Reading and fitting count as client time, while taking the helper, with any wait for it,
// and detecting count as helper time.
Result<FoundFaces> find_faces(const BatchInput& input, HelperSlot& slot, bool reduce) {
  FoundFaces found;
  auto start = Clock::now();
  std::optional<ReducedPhoto> reduced;
  if (reduce) {
    auto read = read_jpeg_reduced(input.path, kDetectorSide);
    if (!read) return std::unexpected(read.error());
    reduced = std::move(*read);
  }
  // Without a reduced photo the picture is read whole and kept, as draw_found will need it.
  if (!reduced) {
    auto photo = read_picture(input.path);
    if (!photo) return std::unexpected(photo.error());
    found.photo = std::move(*photo);
  }
  const Letterbox box = letterbox(reduced ? reduced->image : found.photo, kDetectorSide);
  // The size reported is the full photo's, even when the detector saw a reduced one.
  const int width = reduced ? reduced->full_width : found.photo.width;
  const int height = reduced ? reduced->full_height : found.photo.height;
  found.result.client_seconds += seconds_since(start);

  start = Clock::now();
  auto helper = slot.take();
  if (!helper) return std::unexpected(helper.error());
  auto faces = detect_faces(**helper, box);
  if (!faces) return std::unexpected(faces.error());
  // Given back as soon as the answer is read, so that scaling, JSON and drawing do not hold it.
  slot.release();
  found.faces = std::move(*faces);
  found.result.helper_seconds += seconds_since(start);
  // detect_faces answered in the reduced picture's pixels. With a factor of 4, a box at 25 moves
  // to 100; this has to come before the JSON is built.
  if (reduced)
    for (auto& face : found.faces) scale_face(face, reduced->factor);

  Json list = Json::array();
  for (const auto& face : found.faces) list.push_back(face_json(face));
  found.result.fields = Json{{"width", width}, {"height", height}, {"faces", std::move(list)}};
  return found;
}

// Does nothing when no drawing was asked for. Otherwise it paints into found.photo itself, and its
// time is counted even if the write fails.
Status draw_found(const BatchInput& input, FoundFaces& found) {
  if (input.draw.empty()) return {};
  const auto start = Clock::now();
  draw_faces(found.photo, found.faces);
  auto written = write_png(found.photo, input.draw, Existing::Keep);
  found.result.client_seconds += seconds_since(start);
  return written;
}

static Status run_faces_json(const Args& args) {
  return run_batch(args, {"lumaret-ai-helper", "photos", faces_job, {}, {std::string(ai::settings::yunet().name)}});
}

static Status run_faces(const Args& args) {
  // Comes before the positional arguments are read: with --json they are all photos, and there may
  // be just one.
  if (args.has("json")) return run_faces_json(args);
  const std::string& in = args.positional[0];
  const std::string& out = args.positional[1];
  auto photo = read_picture(in);
  if (!photo) return std::unexpected(photo.error());
  auto helper = start_ai();
  if (!helper) return std::unexpected(helper.error());
  auto faces = detect_faces(*helper, *photo);
  if (!faces) return std::unexpected(faces.error());
  draw_faces(*photo, *faces);
  if (auto written = write_image(*photo, out); !written) return written;
  say("{} face{} in {} ({}×{}), drawn in {}\n", faces->size(), faces->size() == 1 ? "" : "s", in, photo->width,
      photo->height, out);
  if (!faces->empty()) say("  #  score   left    top  width height  eyes (right, left)\n");
  for (std::size_t i = 0; i < faces->size(); ++i) {
    const Face& f = (*faces)[i];
    say("{:3}  {:.3f} {:6.0f} {:6.0f} {:6.0f} {:6.0f}  ({:.0f}, {:.0f}) ({:.0f}, {:.0f})\n", i + 1, f.score, f.x, f.y,
        f.w, f.h, f.landmarks[0], f.landmarks[1], f.landmarks[2], f.landmarks[3]);
  }
  return {};
}

// The count allowed here is one or more, to suit --json; the check at the end of the entry passes
// the stricter two for the form that draws, which run_faces needs for positional[1].
std::vector<Command> faces_commands() {
  static const std::string details =
      fmt::format("PHOTO is a picture (JPEG, PNG, GIF, BMP, PGM/PPM, TGA) or a camera RAW file. It is fitted\n"
                  "into the detector's {0}×{0} frame (aspect ratio kept) and the faces are mapped back to the\n",
                  kDetectorSide) +
      "photo's own pixels. The table of faces goes to standard output. With --json, one line per photo, in the order given:\n"
      "{\"file\", \"width\", \"height\", \"faces\": [{\"box\": [left, top, width, height], \"score\",\n"
      "\"landmarks\": [[x, y] ×5]}]}, or {\"file\", \"error\"}; the exit status is 1 if any failed. A\n"
      "\"file\" that is not UTF-8 is given as {\"bytes\": BASE64}.";
  return {
      {"faces", "PHOTO OUT.png | --json PHOTO...", "find faces; draw boxes, the five landmarks and scores", details,
       with_batch_options({}, true), 1, kAnyCount, run_faces,
       [](const Args& args) { return check_batch(args, 2, 2, "PHOTO OUT.png"); }},
  };
}

}  // namespace lumaret::client
