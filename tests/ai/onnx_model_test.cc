// A wrong model file fails when the model opens, naming the tensor: every
// model checks its graph against one table. Generated graphs with one tensor
// missing, renamed or of another element type.
#include "lumaret-ai/runtime/onnx_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lumaret-ai/analysis/depth.h"
#include "lumaret-ai/analysis/face_embed.h"
#include "lumaret-ai/analysis/parts.h"
#include "lumaret-ai/runtime/session.h"
#include "lumaret-ai/analysis/yunet.h"
#include "tests/ai/analysis_support.h"

namespace lumaret::ai {
namespace {

using test::fixture;

// Outermost message first, as a reply shows the first and a log the rest.
template <class Model>
std::vector<std::string> open_chain(const Result<Model>& opened) {
  if (opened) return {};
  const auto& chain = opened.error().chain();
  return {chain.rbegin(), chain.rend()};
}

TEST(ModelGraphCheck, WrongFilesFailAtOpenNamingTheTensor) {
  struct Row {
    const char* name;
    std::function<std::vector<std::string>()> open;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"detector output missing",
       [] { return open_chain(yunet::Detector::open_at(fixture("yunet_no_kps32.onnx"))); },
       {"face model has no output kps_32",
        "the graph's outputs are cls_8, obj_8, bbox_8, kps_8, cls_16, obj_16, bbox_16, kps_16, cls_32, obj_32, "
        "bbox_32"}},
      {"detector output renamed",
       [] { return open_chain(yunet::Detector::open_at(fixture("yunet_renamed_cls8.onnx"))); },
       {"face model has no output cls_8",
        "the graph's outputs are scores_8, obj_8, bbox_8, kps_8, cls_16, obj_16, bbox_16, kps_16, cls_32, obj_32, "
        "bbox_32, kps_32"}},
      {"detector output of integers",
       [] { return open_chain(yunet::Detector::open_at(fixture("yunet_int_obj16.onnx"))); },
       {"face model output obj_16 is int64, expected float32"}},
      {"embedder without input",
       [] { return open_chain(FaceEmbedder::open_at(fixture("sface_no_input.onnx"))); },
       {"model has no input"}},
      {"embedder output of halves",
       [] { return open_chain(FaceEmbedder::open_at(fixture("sface_half.onnx"))); },
       {"model output fc1 is float16, expected float32"}},
      {"depth input of integers",
       [] { return open_chain(depth::Estimator::open_at(fixture("depth_int_input.onnx"))); },
       {"model input pixel_values is int64, expected float32"}},
      // The reply keeps the words a run would have used for the same fault.
      {"depth output of integers",
       [] { return open_chain(depth::Estimator::open_at(fixture("depth_int.onnx"))); },
       {"depth output", "model output predicted_depth is int64, expected float32"}},
      {"parts output of integers",
       [] { return open_chain(parts::Parser::open_at(fixture("parts_int.onnx"))); },
       {"parts output", "model output segment is int64, expected float32"}},
      {"the published detector",
       [] { return open_chain(yunet::Detector::open_at(LUMARET_SOURCE_DIR "/tests/data/faces/face_detection_yunet_2023mar.onnx")); },
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.open(), row.expected);
  }
}

// The table's rows come back as the graph's own names, in table order, so
// a model binds by name whatever order the graph lists them in.
TEST(ModelGraphCheck, NamesInTableOrder) {
  auto session = session_from_path(LUMARET_SOURCE_DIR "/tests/data/faces/face_detection_yunet_2023mar.onnx");
  ASSERT_TRUE(session) << session.error().message();
  constexpr TensorSpec tensors[] = {
      {Port::Output, "kps_32", Element::Float32},
      {Port::Input, "", Element::Float32},
      {Port::Output, "cls_8", Element::Float32},
  };
  auto names = check_graph(*session, {"face model", tensors});
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(names->inputs, std::vector<std::string>{"input"});
  EXPECT_EQ(names->outputs, (std::vector<std::string>{"kps_32", "cls_8"}));

  constexpr TensorSpec wanted_int[] = {{Port::Input, "input", Element::Int64, "reading the picture"}};
  auto wrong = check_graph(*session, {"face model", wanted_int});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().chain(),
            (std::vector<std::string>{"face model input input is float32, expected int64", "reading the picture"}));
}

}  // namespace
}  // namespace lumaret::ai
