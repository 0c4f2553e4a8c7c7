// The extension catalogue over pipes: what "models" reports from the disk,
// download progress from part files, and the name checks of prepare/remove.
#include <gtest/gtest.h>

#include "tests/ai/generative_support.h"
#include "tests/support/pipe_driver.h"

namespace lumaret::test {
namespace {

using generative::fixture;
namespace fs = std::filesystem;

// Each entry is a name, its size in MiB, 1 once it is on disk, and 1 if "model-remove" accepts it.
// The size ties in with the totals of "model-progress": depth is 95 here and 95 * 1048576 =
// 99614720 there.
constexpr const char* kNothing =
    "ok masks:170:0:0,remove:93:0:0,parts:16:0:0,depth:95:0:0,people:39:0:0,faces:1:0:0,denoise:58:0:0,"
    "remove-hq:563:0:1,expand:2615:0:1,expand-text:697:0:1";

PipeDriver helper(const TempDir& models) {
  return PipeDriver(program_path("lumaret-ai-helper"),
                    {{"LUMARET_MODELS", models.path().string()}, {"LUMARET_MODEL_MANIFEST", ""}});
}

// The fallback text turns a closed pipe into an ordinary mismatch in the caller's EXPECT_EQ.
std::string ask(PipeDriver& p, const std::string& line) {
  p.send(line);
  return p.read_line().value_or("<no reply>");
}

// One helper process is asked again after each change to the directory, so a report remembered
// from an earlier request would fail here.
TEST(Catalogue, ModelsReportsWhatIsOnDisk) {
  TempDir models;
  PipeDriver p = helper(models);
  EXPECT_EQ(ask(p, "models"), kNothing);
  EXPECT_EQ(ask(p, "  models \r"), kNothing);

  // Present files count without being opened or hashed; directories in place
  // of files do not count.
  write_file(models / "face_detection_yunet_2023mar.onnx", "not really a model");
  write_file(models / "depth_anything_v2_small.onnx", "");
  fs::create_directory(models / "face_recognition_sface_2021dec.onnx");
  fs::create_directory(models / "selfie_multiclass_256x256.onnx");
  // Compiled Core ML models are directories, so unlike the names above these count as present when
  // created as empty directories.
  for (const char* dir : {"moebius-512/vae_encoder.mlmodelc", "moebius-512/unet.mlmodelc",
                          "moebius-512/vae_decoder.mlmodelc", "sdxl-text/text.mlmodelc"})
    fs::create_directories(models / dir);
  write_file(models / "sdxl-text/vocab.json", "{}");
  write_file(models / "sdxl-text/merges.txt", "");
  EXPECT_EQ(ask(p, "models"),
            "ok masks:170:0:0,remove:93:0:0,parts:16:0:0,depth:95:1:0,people:39:0:0,faces:1:1:0,denoise:58:0:0,"
            "remove-hq:563:1:1,expand:2615:0:1,expand-text:697:1:1");

  // The directory has to go before a file can take its name. With the file in place people turns
  // to 1, while expand-text falls back to 0 without its compiled model, although vocab.json and
  // merges.txt remain.
  fs::remove(models / "face_recognition_sface_2021dec.onnx");
  write_file(models / "face_recognition_sface_2021dec.onnx", "");
  fs::remove_all(models / "sdxl-text/text.mlmodelc");
  write_file(models / "mask-object-sam21-small.dtmodel", "");
  write_file(models / "rawdenoise-nind.dtmodel", "");
  fs::copy(fixture("sdxl-inpaint-1024"), models / "sdxl-inpaint-1024", fs::copy_options::recursive);
  EXPECT_EQ(ask(p, "model-prepare expand"), "ok");  // compiles the unpacked packages, no download
  EXPECT_EQ(ask(p, "models"),
            "ok masks:170:1:0,remove:93:0:0,parts:16:0:0,depth:95:1:0,people:39:1:0,faces:1:1:0,denoise:58:1:0,"
            "remove-hq:563:1:1,expand:2615:1:1,expand-text:697:0:1");
  EXPECT_EQ(p.wait(), 0);
}

TEST(Catalogue, ProgressFollowsThePartFileAndTheFile) {
  TempDir models;
  PipeDriver p = helper(models);
  write_file(models / "depth_anything_v2_small.part", std::string(10, 'x'));
  EXPECT_EQ(ask(p, "model-progress depth"), "ok 10 99614720");
  // The part file of 10 bytes is still there, so a reply of 25 shows that the two sizes are not
  // added up.
  write_file(models / "depth_anything_v2_small.onnx", std::string(25, 'x'));
  EXPECT_EQ(ask(p, "model-progress depth"), "ok 25 99614720");
  // Never more than expected.
  write_file(models / "face_detection_yunet_2023mar.part", "");
  // Resizing gives the empty file a length of 2097152 bytes without writing them, twice the 1 MiB
  // expected for faces.
  fs::resize_file(models / "face_detection_yunet_2023mar.part", 2 * 1048576);
  EXPECT_EQ(ask(p, "model-progress faces"), "ok 1048576 1048576");
  // The archives of the Core ML models: their part file is "{stem}.part".
  write_file(models / "sdxl-text-coreml.part", std::string(7, 'x'));
  EXPECT_EQ(ask(p, "model-progress expand-text"), "ok 7 730857472");
  EXPECT_EQ(ask(p, "model-progress masks"), "ok 0 178257920");
  // An unknown name gets zeros here, whereas "model-prepare" answers it with an error.
  EXPECT_EQ(ask(p, "model-progress nothing"), "ok 0 0");
  EXPECT_EQ(ask(p, "model-progress  depth "), "ok 25 99614720");
  EXPECT_EQ(p.wait(), 0);
}

TEST(Catalogue, UnknownNamesAndRemovals) {
  TempDir models;
  PipeDriver p = helper(models);
  // Names are case-sensitive: the catalogue lists "masks", yet "Masks" is unknown.
  EXPECT_EQ(ask(p, "model-prepare Masks"), "err unknown model `Masks`");
  EXPECT_EQ(ask(p, "model-prepare nothing"), "err unknown model `nothing`");
  // "remove" is in the catalogue but its last field is 0; it gets the same message as the misspelt
  // "Expand", which is not listed at all.
  EXPECT_EQ(ask(p, "model-remove remove"), "err `remove` is not an extension one removes");
  EXPECT_EQ(ask(p, "model-remove Expand"), "err `Expand` is not an extension one removes");
  // Removing what is not installed succeeds.
  for (const char* name : {"remove-hq", "expand", "expand-text"}) EXPECT_EQ(ask(p, std::string("model-remove ") + name), "ok");

  fs::copy(fixture("sdxl-text"), models / "sdxl-text", fs::copy_options::recursive);
  // Stands for an interrupted download, which removal must delete along with the installed
  // directory.
  write_file(models / "sdxl-text-coreml.part", "x");
  EXPECT_EQ(ask(p, "model-prepare expand-text"), "ok");
  EXPECT_EQ(ask(p, "model-remove expand-text"), "ok");
  EXPECT_FALSE(fs::exists(models / "sdxl-text"));
  EXPECT_FALSE(fs::exists(models / "sdxl-text-coreml.part"));
  EXPECT_EQ(p.wait(), 0);
}

// The first expand makes the helper load the models, then their files are deleted under it. The
// second must still succeed although the catalogue already reports nothing installed.
TEST(Catalogue, ARemovedModelTheLoopHoldsStaysUsable) {
  TempDir models;
  fs::copy(fixture("sdxl-inpaint-1024"), models / "sdxl-inpaint-1024", fs::copy_options::recursive);
  fs::copy(fixture("sdxl-text"), models / "sdxl-text", fs::copy_options::recursive);
  PipeDriver p = helper(models);
  // The payload sent after each expand line: 1024 by 1024 pixels of four bytes, all zero. The
  // picture that comes back has three bytes per pixel.
  const std::vector<std::uint8_t> bytes(1024 * 1024 * 4, 0);
  const auto expand = [&](const std::string& line) {
    p.send(line);
    p.write(bytes);
    std::string reply;
    // Progress lines come before the final reply and are skipped. If the helper closes its output
    // first, the loop ends with an empty reply and the comparison fails.
    for (auto got = p.read_line(); got; got = p.read_line())
      if (!got->starts_with("step ")) {
        reply = *got;
        break;
      }
    // Pixels follow only an "ok", and they must be drained or the next read_line would take
    // picture bytes for a reply.
    if (reply == "ok") p.read_bytes(1024 * 1024 * 3);
    return reply;
  };
  // An assertion that stops the test, since the later steps mean nothing unless this run has
  // succeeded.
  ASSERT_EQ(expand(R"(expand 1 0.3 "a cat")"), "ok");
  EXPECT_EQ(ask(p, "model-remove expand"), "ok");
  EXPECT_EQ(ask(p, "model-remove expand-text"), "ok");
  EXPECT_FALSE(fs::exists(models / "sdxl-inpaint-1024"));
  EXPECT_EQ(ask(p, "models"), kNothing);
  // The prompt differs from the first run's, so this is not a repeat of the same request.
  EXPECT_EQ(expand(R"(expand 1 0.3 "a dog")"), "ok");
  EXPECT_EQ(p.wait(), 0);
}

}  // namespace
}  // namespace lumaret::test
