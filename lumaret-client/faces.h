// Face detection shared by "faces" and "people": the photo letterboxed into
// the detector's 640 × 640 frame, and the faces mapped back onto the photo.
#pragma once

#include <array>
#include <vector>

#include "lumaret-client/helper.h"
#include "lumaret-client/image.h"

namespace lumaret::client {

struct Face {
  double x, y, w, h;  // box in photo pixels
  double score;
  std::array<double, 10> landmarks;  // five (x, y) points in photo pixels
};

// Runs "faces" on `helper`, highest score first.
Result<std::vector<Face>> detect_faces(Helper& helper, const Image& photo);

// Boxes, landmarks and a numbered score label per face.
void draw_faces(Image& photo, const std::vector<Face>& faces);

}  // namespace lumaret::client
