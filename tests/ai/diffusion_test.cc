// The diffusion remover: installs from the generated archive (fresh,
// resumed, refused), and whole runs on the generated models.
#include "lumaret-ai/generative/diffusion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "lumaret-ai/generative/diffusion_sampler.h"
#include "tests/ai/removal_support.h"

namespace lumaret::ai::diffusion {
namespace {
namespace fs = std::filesystem;
using test::removal_fixture;
using test::ScopedEnv;
using test::TempDir;

constexpr const char* kArchive = "moebius-ft_places2-512-coreml.zip";

// ---- installs ----

class RemoverInstall : public ::testing::Test {
 protected:
  TempDir models;
  ScopedEnv env{"LUMARET_MODELS", models.path().string()};
  fs::path folder = models / "moebius-512";
  fs::path archive = models / kArchive;

  void seed_archive(const std::string& fixture = kArchive) { fs::copy_file(removal_fixture(fixture), archive); }
};

TEST_F(RemoverInstall, UnpacksCompilesInOrderAndCleansUp) {
  EXPECT_FALSE(Remover::is_ready());
  seed_archive();
  ASSERT_TRUE(install_archive(archive));
  EXPECT_TRUE(Remover::is_ready());
  for (const char* model : {"vae_encoder", "unet", "vae_decoder"}) {
    SCOPED_TRACE(model);
    EXPECT_TRUE(fs::is_regular_file(folder / (std::string(model) + ".mlmodelc") / "model.onnx"));
    EXPECT_FALSE(fs::exists(folder / (std::string(model) + ".mlpackage")));
  }
  EXPECT_FALSE(fs::exists(archive));
  // Installed: prepare has nothing to do (and so needs no download).
  EXPECT_TRUE(Remover::prepare());
}

TEST_F(RemoverInstall, ResumesFromWhatAnInterruptedInstallLeft) {
  // The archive is still there, one package is compiled (and deleted), the
  // others are unpacked but not compiled.
  seed_archive();
  fs::create_directories(folder);
  fs::copy(removal_fixture("packages"), folder, fs::copy_options::recursive);
  ASSERT_TRUE(coreml::compiled(folder / "vae_encoder.mlpackage"));
  fs::remove_all(folder / "vae_encoder.mlpackage");
  fs::create_directories(folder / "unet.mlmodelc.part");
  EXPECT_FALSE(Remover::is_ready());

  ASSERT_TRUE(install_archive(archive));
  EXPECT_TRUE(Remover::is_ready());
  EXPECT_FALSE(fs::exists(folder / "unet.mlmodelc.part"));
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(RemoverInstall, AFailedCompileStopsAndKeepsTheRest) {
  seed_archive();
  // A file where the unet's cache entry belongs: the rename fails.
  fs::create_directories(folder);
  test::write_file(folder / "unet.mlmodelc", "in the way");
  ASSERT_FALSE(install_archive(archive));
  EXPECT_TRUE(fs::is_directory(folder / "vae_encoder.mlmodelc"));
  EXPECT_FALSE(fs::exists(folder / "vae_encoder.mlpackage"));
  EXPECT_TRUE(fs::is_directory(folder / "unet.mlpackage"));
  EXPECT_TRUE(fs::is_directory(folder / "vae_decoder.mlpackage"));
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_FALSE(Remover::is_ready());
  // Once the obstacle is gone, the next install finishes the job.
  fs::remove(folder / "unet.mlmodelc");
  ASSERT_TRUE(install_archive(archive));
  EXPECT_TRUE(Remover::is_ready());
}

TEST_F(RemoverInstall, UnreadableAndHostileArchivesAreRefused) {
  struct Case {
    const char* fixture;
    const char* message;
  };
  const Case cases[] = {
      {"not-a-zip.zip", "not a ZIP archive"},  {"evil-dotdot.zip", "unpacking the model"},
      {"evil-nested.zip", "unpacking the model"}, {"evil-absolute.zip", "unpacking the model"},
      {"evil-symlink.zip", "unpacking the model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    fs::remove_all(folder);
    fs::remove(archive);
    seed_archive(c.fixture);
    auto installed = install_archive(archive);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), c.message);
    EXPECT_FALSE(fs::exists(models / "evil"));
    EXPECT_FALSE(fs::exists(models.path().parent_path() / "evil"));
    EXPECT_FALSE(fs::exists("/tmp/lumaret-evil-absolute"));
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_FALSE(Remover::is_ready());
  }
}

TEST_F(RemoverInstall, UninstallRemovesTheFolderTheArchiveAndThePartFile) {
  seed_archive();
  ASSERT_TRUE(install_archive(archive));
  test::write_file(archive, "left over");
  test::write_file(models / "moebius-ft_places2-512-coreml.part", "partial");
  ASSERT_TRUE(Remover::uninstall());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(models / "moebius-ft_places2-512-coreml.part"));
  EXPECT_FALSE(Remover::is_ready());
  EXPECT_TRUE(Remover::uninstall());
}

TEST_F(RemoverInstall, PrepareDownloadsOnceAndResumesFromAnUnpackedArchive) {
  test::HttpsServer server;
  test::ScopedEnv manifest("LUMARET_MODEL_MANIFEST",
                           server.write_manifest({{kArchive, test::serve_fixture(server, kArchive, kArchive)}}).string());
  ASSERT_TRUE(Remover::prepare());
  EXPECT_TRUE(Remover::is_ready());
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_EQ(server.count(std::string("/") + kArchive), 1u);

  // Interrupted after unpacking: the verified archive is reused, not fetched.
  ASSERT_TRUE(Remover::uninstall());
  seed_archive();
  fs::create_directories(folder);
  fs::copy(removal_fixture("packages"), folder, fs::copy_options::recursive);
  ASSERT_TRUE(Remover::prepare());
  EXPECT_TRUE(Remover::is_ready());
  EXPECT_EQ(server.count(std::string("/") + kArchive), 1u);
}

// ---- runs on the generated models ----

class RemoverRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    models_ = new TempDir;
    ScopedEnv env("LUMARET_MODELS", models_->path().string());
    fs::copy_file(removal_fixture(kArchive), *models_ / kArchive);
    ASSERT_TRUE(install_archive(*models_ / kArchive));
    auto opened = Remover::open();
    ASSERT_TRUE(opened) << opened.error().message();
    remover_ = new Remover(std::move(*opened));
  }
  static void TearDownTestSuite() {
    delete remover_;
    delete models_;
  }

  static std::vector<std::uint8_t> picture() {
    std::vector<std::uint8_t> bytes(kPictureBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 1536) % 251);
    return bytes;
  }
  static std::vector<std::uint8_t> mask() {
    std::vector<std::uint8_t> bytes(kMaskBytes, 0);
    for (std::size_t y = 100; y < 300; ++y)
      for (std::size_t x = 200; x < 400; ++x) bytes[y * kSide + x] = 255;
    return bytes;
  }

  static TempDir* models_;
  static Remover* remover_;
};
TempDir* RemoverRun::models_ = nullptr;
Remover* RemoverRun::remover_ = nullptr;

TEST_F(RemoverRun, ReportsEachStepAndIsDeterministic) {
  std::vector<std::pair<std::size_t, std::size_t>> calls;
  auto record = [&](std::size_t done, std::size_t total) {
    calls.emplace_back(done, total);
    return true;
  };
  auto first = remover_->inpaint_strength(picture(), mask(), 7, record, 0.99f);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->size(), kPictureBytes);
  std::vector<std::pair<std::size_t, std::size_t>> expected;
  for (std::size_t i = 1; i <= 9; ++i) expected.emplace_back(i, 10);
  EXPECT_EQ(calls, expected);

  auto again = remover_->inpaint_strength(picture(), mask(), 7, record, 0.99f);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  auto other_seed = remover_->inpaint_strength(picture(), mask(), 8, record, 0.99f);
  ASSERT_TRUE(other_seed);
  EXPECT_NE(*other_seed, *first);
  auto unseeded = remover_->inpaint_strength(picture(), mask(), 0, record, 0.99f);
  ASSERT_TRUE(unseeded);
  EXPECT_NE(*unseeded, *first);

  calls.clear();
  auto full = remover_->inpaint_strength(picture(), mask(), 7, record, 1.0f);
  ASSERT_TRUE(full);
  EXPECT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls.back(), std::make_pair(std::size_t{10}, std::size_t{11}));
}

TEST_F(RemoverRun, AnAllZeroMaskStillRunsTheWholeSchedule) {
  std::size_t steps = 0;
  auto count = [&](std::size_t, std::size_t) { return ++steps, true; };
  auto out = remover_->inpaint_strength(picture(), std::vector<std::uint8_t>(kMaskBytes, 0), 0, count, 0.99f);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(steps, 9u);
}

TEST_F(RemoverRun, StopsWhenAskedAndStaysUsable) {
  std::size_t steps = 0;
  auto stop_after_two = [&](std::size_t, std::size_t) { return ++steps < 2; };
  auto stopped = remover_->inpaint_strength(picture(), mask(), 1, stop_after_two, 0.99f);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "cancelled");
  EXPECT_EQ(steps, 2u);
  auto go_on = [](std::size_t, std::size_t) { return true; };
  EXPECT_TRUE(remover_->inpaint_strength(picture(), mask(), 1, go_on, 0.99f));
}

TEST_F(RemoverRun, BadInputsFailBeforeAnyStep) {
  std::size_t steps = 0;
  auto count = [&](std::size_t, std::size_t) { return ++steps, true; };
  const std::vector<std::uint8_t> short_picture(kPictureBytes - 1), short_mask(kMaskBytes + 1);
  struct Case {
    const char* name;
    std::span<const std::uint8_t> picture, mask;
    float strength;
    const char* message;
  };
  const auto good_picture = picture();
  const auto good_mask = mask();
  const Case cases[] = {
      {"picture", short_picture, good_mask, 0.99f, "picture must be 512×512 RGB"},
      {"mask", good_picture, short_mask, 0.99f, "mask must be 512×512"},
      {"both", short_picture, short_mask, 0.99f, "picture must be 512×512 RGB"},
      {"strength", good_picture, good_mask, 0.05f, "strength 0.05 leaves no step"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = remover_->inpaint_strength(c.picture, c.mask, 0, count, c.strength);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.message);
  }
  EXPECT_EQ(steps, 0u);
}

}  // namespace
}  // namespace lumaret::ai::diffusion
