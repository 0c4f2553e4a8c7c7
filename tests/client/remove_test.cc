// "remove" end to end: the object's surroundings are cut out, filled by the
// helper and pasted back in place, and a diffusion run stops on Ctrl-C.
//
// The generated LaMa gives 127.5 (grey) in the hole and the picture itself
// elsewhere, so where the fill lands is visible to the pixel.
#include <csignal>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lumaret-ai/generative/diffusion.h"
#include "lumaret-client/helpers/raw.h"
#include "tests/client/client_support.h"
#include "tests/client/exiftool.h"
#include "tests/client/terminal.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;

client::Image test_photo(int w, int h) {
  client::Image photo(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = photo.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = static_cast<std::uint8_t>((x + y) % 200);
    }
  return photo;
}

class ClientRemove : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(client::write_png(test_photo(1200, 900), photo_.string()));
    client::Gray mask(1200, 900);
    for (int y = 400; y < 700; ++y)
      for (int x = 600; x < 1000; ++x) mask.at(x, y) = 255;
    ASSERT_TRUE(client::write_png(mask, mask_.string()));
  }
  std::map<std::string, std::string> env() const {
    return {{"LUMARET_MODELS", models_.string()}, {"LUMARET_MODEL_MANIFEST", manifest_.string()},
            {"TMPDIR", dir_.path().string()}};
  }

  TempDir dir_;
  std::filesystem::path models_ = dir_ / "models";
  std::filesystem::path manifest_ = dir_ / "manifest.json";
  std::filesystem::path photo_ = dir_ / "photo.png";
  std::filesystem::path mask_ = dir_ / "mask.png";
  std::string out_ = (dir_ / "out.png").string();
};

TEST_F(ClientRemove, FillsTheMaskedObjectInPlaceAndKeepsTheRest) {
  seed_models(models_, manifest_, {fixture("removal/inpainting_lama_2025jan.onnx")});
  const ClientRun run = run_client({"remove", photo_.string(), mask_.string(), out_}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  // Object 400 wide: a square twice its size, inside the photo.
  EXPECT_EQ(run.out, "filled a 800×800 region of " + photo_.string() + " at (399, 100), written to " + out_ + "\n");
  auto result = client::read_image(out_);
  auto original = client::read_image(photo_.string());
  ASSERT_TRUE(result && original);
  ASSERT_EQ(result->width, 1200);
  ASSERT_EQ(result->height, 900);
  std::size_t changed_outside = 0, grey_inside = 0, inside = 0;
  for (int y = 0; y < 900; ++y)
    for (int x = 0; x < 1200; ++x) {
      const bool in_box = x >= 399 && x < 1199 && y >= 100 && y < 900;
      const bool deep_inside = x >= 610 && x < 990 && y >= 410 && y < 690;
      const std::uint8_t* r = result->at(x, y);
      const std::uint8_t* o = original->at(x, y);
      if (!in_box) changed_outside += r[0] != o[0] || r[1] != o[1] || r[2] != o[2];
      if (deep_inside) {
        ++inside;
        grey_inside += r[0] == 128 && r[1] == 128 && r[2] == 128;
      }
    }
  EXPECT_EQ(changed_outside, 0u);
  EXPECT_EQ(grey_inside, inside);
  // Just outside the hole the photo shows through (the blend is a few pixels wide).
  EXPECT_NEAR(result->at(560, 550)[0], original->at(560, 550)[0], 4);
  EXPECT_NEAR(result->at(800, 740)[1], original->at(800, 740)[1], 4);
}

// An edited photo is still that photo: its profile, its camera's EXIF
// (upright now, as its pixels are) and, in PNG, its 16 bits. The fixtures
// are a sideways JPEG with a Display P3 profile and a 16-bit PNG with the
// same, both 600 × 400 upright.
TEST_F(ClientRemove, TheEditedPhotoKeepsItsProfileExifAndDepth) {
  seed_models(models_, manifest_, {fixture("removal/inpainting_lama_2025jan.onnx")});
  client::Gray mask(600, 400);
  for (int y = 150; y < 250; ++y)
    for (int x = 250; x < 350; ++x) mask.at(x, y) = 255;
  ASSERT_TRUE(client::write_png(mask, mask_.string()));
  // The filled square (its context included) spans x 99 to 498; beyond it
  // every pixel is the photo's.
  const auto untouched = [](int x) { return x < 91 || x >= 507; };
  struct Case {
    const char* input;
    const char* output;
    int depth;
  } cases[] = {{"p3-camera.jpg", "edited.jpg", 8}, {"p3-camera.jpg", "edited.png", 8},
               {"p3-deep.png", "edited-deep.png", 16}, {"p3-deep.png", "edited-deep.jpg", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string in = fixture(std::string("pictures/") + c.input).string();
    const std::string out = (dir_ / c.output).string();
    const ClientRun run = run_client({"remove", in, mask_.string(), out}, env());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto facts = exiftool_facts(out);
    EXPECT_FALSE(facts.contains("Warning")) << facts.value("Warning", "");
    EXPECT_EQ(facts.value("ProfileDescription", ""), "Display P3");
    EXPECT_EQ(facts.value("RedMatrixColumn", ""), "0.51512 0.24118 -0.00105");
    EXPECT_EQ(facts.value("Make", ""), "Lumaret Test Camera Co.");
    EXPECT_EQ(facts.value("Model", ""), "LTC-1");
    EXPECT_EQ(facts.value("DateTimeOriginal", ""), "2026:07:14 18:30:05");
    EXPECT_NEAR(facts.value("GPSLatitude", 0.0), 52 + 22 / 60.0 + 30.5 / 3600, 1e-6);
    EXPECT_NEAR(facts.value("GPSLongitude", 0.0), 4 + 53 / 60.0 + 12.25 / 3600, 1e-6);
    EXPECT_EQ(facts.value("Orientation", 0), 1);
    EXPECT_EQ(facts.value("ImageWidth", 0), 600);
    EXPECT_EQ(facts.value("ImageHeight", 0), 400);
    EXPECT_EQ(facts.value("ExifImageWidth", 0), 600);
    EXPECT_EQ(facts.value("ExifImageHeight", 0), 400);
    if (std::string(c.output).ends_with(".png")) {
      EXPECT_EQ(facts.value("BitDepth", 0), c.depth);
    }

    // Untouched pixels: exact in PNG, at every bit; close in JPEG.
    const auto decoded = [](const std::string& path) {
      auto file = client::open_picture(path);
      return client::decode_picture(file->bytes, file->format, client::Decode::ForEdit);
    };
    auto original = client::read_photo(in);
    auto edited = decoded(out);
    ASSERT_TRUE(original && edited);
    ASSERT_EQ(edited->orientation, 1);
    int worst = 0;
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 600; ++x)
        for (int k = 0; k < 3; ++k) {
          if (!untouched(x)) continue;
          const std::size_t i = (static_cast<std::size_t>(y) * 600 + x) * 3 + k;
          const std::size_t j = (static_cast<std::size_t>(y) * 600 + x) * edited->channels + k;
          if (c.depth == 16) {
            ASSERT_EQ(edited->deep[j], original->deep.samples[i]) << x << "," << y;
          }
          worst = std::max(worst, std::abs(edited->data[j] - original->image.pixels[i]));
        }
    EXPECT_LE(worst, std::string(c.output).ends_with(".png") ? 0 : 10);
  }
}

// JPEG is written at quality 98 unless --quality says otherwise.
TEST_F(ClientRemove, QualitySetsTheJpegQuality) {
  seed_models(models_, manifest_, {fixture("removal/inpainting_lama_2025jan.onnx")});
  std::map<std::string, std::uintmax_t> sizes;
  for (std::string quality : {"", "98", "60"}) {
    const std::string out = (dir_ / ("q" + quality + ".jpg")).string();
    std::vector<std::string> words = {"remove", photo_.string(), mask_.string(), out};
    if (!quality.empty()) words.insert(words.begin() + 1, {"--quality", quality});
    const ClientRun run = run_client(words, env());
    ASSERT_EQ(run.status, 0) << run.err;
    sizes[quality] = std::filesystem::file_size(out);
  }
  EXPECT_EQ(sizes[""], sizes["98"]);
  EXPECT_LT(sizes["60"] * 2, sizes["98"]);
  for (const char* bad : {"0", "101", "high"}) {
    const ClientRun refused = run_client({"remove", "--quality", bad, photo_.string(), mask_.string(), out_}, env());
    EXPECT_EQ(refused.status, 2) << bad;
    EXPECT_THAT(refused.err, HasSubstr("--quality wants a whole number from 1 to 100")) << bad;
  }
}

TEST_F(ClientRemove, AMissingModelOrAnEmptyMaskIsOneLine) {
  // No model and an address that refuses: the helper's download error.
  seed_models(models_, manifest_, {});
  std::ofstream(manifest_) << R"({"files":{"inpainting_lama_2025jan.onnx":{"url":"https://127.0.0.1:9/x","sha256":")"
                           << std::string(64, '0') << "\"}}}\n";
  const ClientRun missing = run_client({"remove", photo_.string(), mask_.string(), out_}, env());
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, testing::StartsWith("lumaret remove: inpainting_lama_2025jan.onnx: download\n"
                                               "  cause: download of https://127.0.0.1:9/x failed: "));

  const std::string empty = (dir_ / "empty.png").string();
  ASSERT_TRUE(client::write_png(client::Gray(30, 20), empty));
  const ClientRun nothing = run_client({"remove", photo_.string(), empty, out_}, env());
  EXPECT_EQ(nothing.status, 1);
  EXPECT_THAT(nothing.err, HasSubstr("the mask selects nothing"));
  EXPECT_FALSE(std::filesystem::exists(out_));
}

TEST_F(ClientRemove, CtrlCStopsADiffusionRunThroughTheCancelFlag) {
  {
    ScopedEnv env;
    env.set("LUMARET_MODELS", models_.string());
    std::filesystem::create_directories(models_);
    std::filesystem::copy_file(fixture("removal/slow/moebius-ft_places2-512-coreml.zip"),
                               models_ / "moebius-ft_places2-512-coreml.zip");
    auto installed = ai::diffusion::install_archive(models_ / "moebius-ft_places2-512-coreml.zip");
    ASSERT_TRUE(installed) << installed.error().message();
  }
  seed_models(models_, manifest_, {});
  // Standard error is a terminal, so the test can watch the steps arrive.
  Terminal terminal(100);
  PipeDriver client("/bin/sh", env(), std::chrono::seconds(120),
                    terminal.command(program_path("lumaret"), {"remove", photo_.string(), mask_.string(), out_}));
  client.close_input();
  ASSERT_TRUE(terminal.wait_for("]  10% 1/10")) << terminal.text();
  ::kill(client.pid(), SIGINT);
  while (client.read_line()) {
  }
  EXPECT_EQ(client.wait(), 1);
  const std::string err = terminal.finish();
  EXPECT_THAT(err, HasSubstr("removing ["));
  EXPECT_THAT(err, HasSubstr("lumaret remove: stopping (Ctrl-C again to quit at once)\n"));
  EXPECT_THAT(err, testing::EndsWith("lumaret remove: cancelled\n"));
  EXPECT_THAT(err, testing::Not(HasSubstr("100%")));
  EXPECT_FALSE(std::filesystem::exists(out_));
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_THAT(entry.path().filename().string(), testing::Not(testing::StartsWith("lumaret-cancel-")));
}

// A helper whose steps never pause for the client's 100 ms idle wait: a
// Ctrl-C must still be seen at the next step. This one streams steps,
// looking for the cancel flag after every thousand, and answers "ok" after
// two million.
TEST_F(ClientRemove, CtrlCIsSeenWhileStepsArriveWithoutAPause) {
  const auto bin = dir_ / "bin";
  client_in(bin);
  const auto started = dir_ / "steps-started";
  {
    std::ofstream script(bin / "lumaret-ai-helper");
    script << "#!/bin/sh\n"
              "read -r line\n"
              "head -c 1048576 > /dev/null\n"
              ": > '" << started.string() << "'\n"
              "awk -v flag=\"$TMPDIR/lumaret-cancel-$$\" 'BEGIN {\n"
              "  for (n = 0; n < 2000; n++) {\n"
              "    for (i = 0; i < 1000; i++) print \"step 1 10\"\n"
              "    fflush()\n"
              "    if ((getline seen < flag) >= 0) { print \"err cancelled\"; exit 1 }\n"
              "  }\n"
              "  print \"ok\"\n"
              "}' && head -c 786432 /dev/zero\n";
  }
  std::filesystem::permissions(bin / "lumaret-ai-helper", std::filesystem::perms::owner_all);

  PipeDriver client((bin / "lumaret").string(), env(), std::chrono::seconds(60),
                    {"remove", photo_.string(), mask_.string(), out_});
  client.close_input();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(std::filesystem::exists(started));
  // Into the stream, not before its first line.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(client.pid(), SIGINT);
  while (client.read_line()) {
  }
  EXPECT_EQ(client.wait(), 1);
  EXPECT_THAT(client.stderr_text(), HasSubstr("lumaret remove: stopping (Ctrl-C again to quit at once)\n"));
  EXPECT_THAT(client.stderr_text(), testing::EndsWith("lumaret remove: cancelled\n"));
  EXPECT_FALSE(std::filesystem::exists(out_));
}

}  // namespace
}  // namespace lumaret::test
