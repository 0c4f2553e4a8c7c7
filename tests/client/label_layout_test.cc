// Face labels stay inside the picture and off each other.
#include <gtest/gtest.h>

#include "lumaret-client/pictures/label_layout.h"

namespace lumaret::test {
namespace {

using client::Rect;

bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

TEST(LabelLayout, LabelsStayInsideAndOffEachOther) {
  constexpr int kWidth = 400, kHeight = 300;
  const Rect label{0, 0, 60, 20};
  struct Case {
    const char* name;
    std::vector<Rect> boxes;
    std::vector<std::pair<int, int>> expected;  // top-left corners
  } cases[] = {
      {"room above", {{100, 100, 80, 80}}, {{100, 80}}},
      {"at the top edge: below", {{100, 0, 80, 80}}, {{100, 80}}},
      {"at the right edge: pushed left", {{370, 100, 30, 40}}, {{340, 80}}},
      {"at the left edge, partly outside", {{-20, 100, 80, 80}}, {{0, 80}}},
      // The second face's spot above is taken by the first's label: below.
      {"neighbours in a row", {{100, 100, 40, 40}, {130, 100, 40, 40}}, {{100, 80}, {130, 140}}},
      {"a face filling the picture", {{0, 0, 400, 300}}, {{0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Rect> labels(c.boxes.size(), label);
    const auto spots = client::place_labels(c.boxes, labels, kWidth, kHeight, 0);
    ASSERT_EQ(spots.size(), c.expected.size());
    for (std::size_t i = 0; i < spots.size(); ++i) {
      EXPECT_EQ(std::make_pair(spots[i].x, spots[i].y), c.expected[i]) << i;
      EXPECT_GE(spots[i].x, 0);
      EXPECT_GE(spots[i].y, 0);
      EXPECT_LE(spots[i].x + spots[i].width, kWidth);
      EXPECT_LE(spots[i].y + spots[i].height, kHeight);
    }
  }
}

TEST(LabelLayout, ACrowdOfFacesGetsLabelsThatDoNotCoverEachOther) {
  // Twelve small faces in a tight grid, as in a group photo.
  std::vector<Rect> boxes;
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 4; ++column) boxes.push_back({40 + column * 90, 40 + row * 90, 50, 50});
  const std::vector<Rect> labels(boxes.size(), Rect{0, 0, 40, 16});
  const auto spots = client::place_labels(boxes, labels, 420, 320, 2);
  for (std::size_t i = 0; i < spots.size(); ++i)
    for (std::size_t j = i + 1; j < spots.size(); ++j) EXPECT_FALSE(overlaps(spots[i], spots[j])) << i << " " << j;
  // A label wider than the picture starts at its corner.
  const auto wide = client::place_labels(std::vector<Rect>{{10, 10, 5, 5}}, std::vector<Rect>{{0, 0, 500, 20}}, 100, 100, 0);
  EXPECT_EQ(wide[0].x, 0);
}

}  // namespace
}  // namespace lumaret::test
