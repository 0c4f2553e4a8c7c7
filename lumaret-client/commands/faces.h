// Face detection shared by "faces" and "people": the photo letterboxed into
// the detector's 640 × 640 frame, and the faces mapped back onto the photo.
#pragma once

#include <array>
#include <vector>

#include "lumaret-client/helpers/batch.h"
#include "lumaret-client/helpers/helper.h"
#include "lumaret-client/pictures/image.h"
#include "lumaret-ai/protocol/model_inputs.h"

namespace lumaret::client {

struct Face {
  double x, y, w, h;  // box in photo pixels
  double score;
  std::array<double, 10> landmarks;  // five (x, y) points in photo pixels
};

// The side of the detector's square frame.
constexpr int kDetectorSide = ai::model_inputs::kFacesSide;
// The length of an identity vector.
constexpr std::size_t kEmbeddingSize = ai::model_inputs::kIdentityFloats;

// Runs "faces" on `helper`, highest score first.
Result<std::vector<Face>> detect_faces(Helper& helper, const Image& photo);
// The same for a photo already letterboxed into the detector's frame.
Result<std::vector<Face>> detect_faces(Helper& helper, const Letterbox& box);

// The face aligned on its landmarks into the embedder's 112 × 112 crop.
Image align_face(const Image& photo, const Face& face);
// "embed": one unit-length identity vector per crop, kEmbeddingSize floats
// each, one after the other.
Result<std::vector<float>> embed_faces(Helper& helper, const std::vector<Image>& crops);

// Boxes, landmarks and a numbered score label per face.
void draw_faces(Image& photo, const std::vector<Face>& faces);

// A photo of a batch with its faces and its line's fields.
struct FoundFaces {
  Image photo;
  std::vector<Face> faces;
  BatchResult result;
};

// One input of a --json batch: the photo read, its faces found on the
// worker's helper and their fields set. `reduce`: a large JPEG may be decoded
// at a fraction of its size, when only the faces are wanted and not the photo.
Result<FoundFaces> find_faces(const BatchInput& input, HelperSlot& slot, bool reduce);
// With --draw, the faces drawn on the photo and written to the input's picture.
Status draw_found(const BatchInput& input, FoundFaces& found);

// Rows of the command table: "faces".
std::vector<Command> faces_commands();

}  // namespace lumaret::client
