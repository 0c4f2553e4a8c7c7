// Where the labels of drawn boxes go: next to their own box, wholly inside
// the picture, and off each other (and, where there is room, off the other
// boxes), so every number stays readable however close the faces are.
#pragma once

#include <span>
#include <vector>

namespace lumaret::client {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Each box's label, of the size given (`labels[i]` x and y ignored), placed
// in a picture of width × height `gap` pixels from its box. Boxes are served
// in order; each label takes the first of these spots, each pushed inside
// the picture, that covers no label placed before and no box: above its
// box, below it, inside its top edge, right of it, left of it; when every
// spot covers something, the one that covers the least, labels counting far
// more than boxes. A label larger than the picture starts at its top-left
// corner.
std::vector<Rect> place_labels(std::span<const Rect> boxes, std::span<const Rect> labels, int width, int height,
                              int gap);

}  // namespace lumaret::client
