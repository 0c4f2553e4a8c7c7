#include "lumaret-client/pictures/label_layout.h"

#include <algorithm>
#include <array>
#include <limits>

namespace lumaret::client {
namespace {

long long overlap(const Rect& a, const Rect& b) {
  const long long w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const long long h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

std::vector<Rect> place_labels(std::span<const Rect> boxes, std::span<const Rect> labels, int width, int height,
                              int gap) {
  std::vector<Rect> placed;
  for (std::size_t i = 0; i < boxes.size() && i < labels.size(); ++i) {
    const Rect& b = boxes[i];
    const int w = labels[i].width, h = labels[i].height;
    const std::array<Rect, 5> choices{{
        {b.x, b.y - h - gap, w, h},            // above
        {b.x, b.y + b.height + gap, w, h},     // below
        {b.x + gap, b.y + gap, w, h},          // inside the top edge
        {b.x + b.width + gap, b.y, w, h},      // right
        {b.x - w - gap, b.y, w, h},            // left
    }};
    Rect best{};
    long long best_cost = std::numeric_limits<long long>::max();
    for (Rect choice : choices) {
      choice.x = std::max(0, std::min(choice.x, width - w));
      choice.y = std::max(0, std::min(choice.y, height - h));
      // Covering another label hides a number; covering a face, its own
      // included, only part of a picture: the first weighs far more.
      long long cost = 0;
      for (const Rect& other : placed) cost += overlap(choice, other) * (1LL << 20);
      for (const Rect& box : boxes) cost += overlap(choice, box);
      if (cost < best_cost) {
        best_cost = cost;
        best = choice;
      }
    }
    placed.push_back(best);
  }
  return placed;
}

}  // namespace lumaret::client
