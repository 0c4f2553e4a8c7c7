#include "lumaret-client/faces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lumaret-client/ai.h"
#include "lumaret-client/batch.h"
#include "lumaret-client/cli.h"
#include "lumaret-client/label_layout.h"
#include "lumaret-client/output.h"
#include "lumaret-client/picture.h"
#include "lumaret-client/raw.h"

namespace lumaret::client {
namespace {

constexpr std::size_t kFaceFloats = 15;
// Right eye, left eye, nose tip, right and left mouth corner.
constexpr std::array<Rgb, 5> kLandmarkColours{{{40, 120, 255}, {255, 60, 60}, {60, 220, 60}, {230, 60, 230}, {255, 220, 0}}};

}  // namespace

Result<std::vector<Face>> detect_faces(Helper& helper, const Image& photo) {
  return detect_faces(helper, letterbox(photo, kDetectorSide));
}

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
    Face face{f[0] / box.scale_x, f[1] / box.scale_y, f[2] / box.scale_x, f[3] / box.scale_y, f[4], {}};
    for (int k = 0; k < 10; ++k) face.landmarks[k] = f[5 + k] / (k % 2 ? box.scale_y : box.scale_x);
    faces.push_back(face);
  }
  return faces;
}

void draw_faces(Image& photo, const std::vector<Face>& faces) {
  const int longer = std::max(photo.width, photo.height);
  const int thickness = std::max(2, longer / 320);
  const int text_scale = std::max(1, (longer + 150) / 330);
  std::vector<std::string> texts;
  std::vector<Rect> boxes, sizes;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const Face& face = faces[i];
    draw_rect(photo, face.x, face.y, face.w, face.h, thickness, {0, 255, 128});
    const double radius = std::max(2.0, face.w / 30);
    for (int k = 0; k < 5; ++k) draw_disc(photo, face.landmarks[2 * k], face.landmarks[2 * k + 1], radius, kLandmarkColours[k]);
    texts.push_back(fmt::format("{} {:.2f}", i + 1, face.score));
    const LabelSize size = label_size(texts.back(), text_scale);
    // The box as drawn, its line included.
    boxes.push_back({static_cast<int>(std::lround(face.x)) - thickness, static_cast<int>(std::lround(face.y)) - thickness,
                     static_cast<int>(std::lround(face.w)) + 2 * thickness,
                     static_cast<int>(std::lround(face.h)) + 2 * thickness});
    sizes.push_back({0, 0, size.width, size.height});
  }
  // Labels after all the boxes, so that no box is drawn over a label.
  const auto spots = place_labels(boxes, sizes, photo.width, photo.height, 0);
  for (std::size_t i = 0; i < spots.size(); ++i) draw_label(photo, spots[i].x, spots[i].y, texts[i], text_scale, {0, 255, 128});
}

Status run_faces(const Args& args) {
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

}  // namespace lumaret::client
