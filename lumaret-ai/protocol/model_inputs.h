// What each model takes, in pixels: the helper sizes its payloads by these and
// the client cuts its pictures to them. And the similarity of two identity
// vectors from which their faces are one person.
#pragma once

namespace lumaret::ai::model_inputs {

// "faces": the detector's square frame.
inline constexpr int kFacesSide = 640;
// "embed": one face crop, and the floats of the identity vector it gives.
inline constexpr int kFaceCropSide = 112;
inline constexpr int kIdentityFloats = 128;
// Two identity vectors whose cosine similarity is this or more are one
// person: the face recogniser's published threshold.
inline constexpr double kSamePerson = 0.363;
// "depth".
inline constexpr int kDepthSide = 518;
// "parts".
inline constexpr int kPartsSide = 256;
// "lama": LaMa and the diffusion remover alike.
inline constexpr int kRemovalSide = 512;
// "rawdenoise": one tile of three planes.
inline constexpr int kDenoiseTileSide = 512;
// "expand": the canvas.
inline constexpr int kExpandSide = 1024;

}  // namespace lumaret::ai::model_inputs
