// Identity vectors compared and grouped into people. The vectors have unit
// length (the embedder normalises them), so the dot product of two is their
// cosine similarity.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "lumaret-ai/protocol/model_inputs.h"

namespace lumaret::client {

// The cosine similarity at and above which the model's publisher counts two
// faces as one person.
constexpr double kSamePerson = ai::model_inputs::kSamePerson;

// The dot product of two vectors of the same length.
double similarity(std::span<const float> a, std::span<const float> b);

// The faces of `vectors` (one vector of `dims` floats per face, one after
// the other) grouped by person: two faces whose similarity is at least
// `threshold` are one person, and so is every chain of such pairs (single
// linkage). Each person lists its faces in ascending order; people come in
// the order of their first face. A trailing part shorter than `dims` is
// ignored.
std::vector<std::vector<std::size_t>> group_people(std::span<const float> vectors, std::size_t dims,
                                                   double threshold = kSamePerson);

}  // namespace lumaret::client
