// A model file's session through the helper: a verified copy that is not the
// model, found when it opens or at its first run, is named with the way on,
// never by the descriptor it was read through.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumaret-ai/analysis/depth.h"
#include "tests/support/https_server.h"
#include "tests/support/pipe_driver.h"
#include "tests/support/temp_env.h"

namespace lumaret::ai {
namespace {

namespace fs = std::filesystem;

TEST(FileSession, AVerifiedCopyThatIsNotTheModelIsNamedWithTheWayOn) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string cause;  // the runtime's or the graph check's words, inside the message
  };
  const Row rows[] = {
      {"not an ONNX file", "these bytes are no model", "Protobuf parsing failed"},
      {"another graph", test::read_file(fs::path(LUMARET_FIXTURES_DIR) / "depth_int.onnx"),
       "depth output: model output predicted_depth is int64, expected float32"},
      // Opens, and answers its first run in another shape.
      {"another shape", test::read_file(fs::path(LUMARET_FIXTURES_DIR) / "depth_500.onnx"),
       "depth model returned 250000 values"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    const fs::path models = dir / "models";
    const fs::path copy = models / "depth_anything_v2_small.onnx";
    fs::create_directories(models);
    test::write_file(copy, row.bytes);
    // The manifest names the copy's digest, so the copy verifies.
    const nlohmann::json manifest = {
        {"files",
         {{"depth_anything_v2_small.onnx",
           {{"url", "https://127.0.0.1:1/x"}, {"sha256", test::sha256_hex(row.bytes)}}}}}};
    std::ofstream(dir / "manifest.json") << manifest.dump();
    test::PipeDriver helper(test::program_path("lumaret-ai-helper"),
                            {{"LUMARET_MODELS", models.string()},
                             {"LUMARET_MODEL_MANIFEST", (dir / "manifest.json").string()}});
    helper.send("depth");
    helper.write(std::vector<std::uint8_t>(depth::kPictureBytes, 0));
    const auto reply = helper.read_line().value_or("");
    EXPECT_TRUE(reply.starts_with(
        fmt::format("err {} is not a model this helper can run (", copy.string())))
        << reply;
    EXPECT_TRUE(reply.ends_with("); delete it and install it again")) << reply;
    EXPECT_NE(reply.find(row.cause), std::string::npos) << reply;
    EXPECT_EQ(reply.find("/dev/fd"), std::string::npos) << reply;
    // The copy stays: it is the one its digest names.
    EXPECT_EQ(test::read_file(copy), row.bytes);
    EXPECT_EQ(helper.wait(), 0);
  }
}

}  // namespace
}  // namespace lumaret::ai
