// How an error reads: the reply's outermost message, the fatal report's
// whole chain, and the one line that log records quote.
#include "lumaret-core/result.h"

#include <gtest/gtest.h>

namespace lumaret {
namespace {

TEST(Error, TheChainReadsOutermostFirst) {
  const Error root("No such file or directory");
  EXPECT_EQ(root.message(), "No such file or directory");
  EXPECT_EQ(root.one_line(), "No such file or directory");
  EXPECT_EQ(root.describe(), "No such file or directory");

  const Error chained = Error("No such file or directory").context("opening /m/a.onnx").context("a.onnx: download");
  EXPECT_EQ(chained.message(), "a.onnx: download");
  EXPECT_EQ(chained.root(), "No such file or directory");
  EXPECT_EQ(chained.one_line(), "a.onnx: download: opening /m/a.onnx: No such file or directory");
  EXPECT_EQ(chained.describe(),
            "a.onnx: download\n\nCaused by:\n    opening /m/a.onnx\n    No such file or directory");
}

TEST(Error, OneLineLeavesOutEmptyLinksAndMarks) {
  const Error marked = Error(std::string(1, Error::kMark) + "usage").context("--size wants a number");
  EXPECT_EQ(marked.one_line(), "--size wants a number");
  EXPECT_EQ(Error("").context("reading a.png").one_line(), "reading a.png");
  EXPECT_EQ(Error("cut").context("").context("reading a.png").one_line(), "reading a.png: cut");
  // Only a link's first character makes it a mark.
  EXPECT_EQ(Error(std::string("a") + Error::kMark).one_line(), std::string("a") + Error::kMark);
}

}  // namespace
}  // namespace lumaret
