// Unpacking model archives: every entry lands in the folder, and entries that
// try to leave it are refused before anything is written outside.
#include "lumaret-ai/packages/model_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lumaret-ai/protocol/settings.h"

#include "tests/ai/generative_support.h"

namespace lumaret::ai {
namespace {

using test::generative::fixture;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

TEST(ModelArchive, UnpacksEveryEntryIntoTheFolder) {
  TempDir scratch;
  const auto folder = scratch / "deep/sdxl-text";
  ASSERT_TRUE(unpack_archive(fixture("sdxl-text-coreml.zip"), folder));
  EXPECT_TRUE(file_exists(folder / "text.mlpackage/model.onnx"));
  EXPECT_EQ(fs::file_size(folder / "vocab.json"), fs::file_size(fixture("sdxl-text/vocab.json")));
  EXPECT_EQ(fs::file_size(folder / "merges.txt"), fs::file_size(fixture("sdxl-text/merges.txt")));
  // Unpacking again over the result replaces the files.
  EXPECT_TRUE(unpack_archive(fixture("sdxl-text-coreml.zip"), folder));
}

TEST(ModelArchive, EntriesLeavingTheFolderAreRefused) {
  for (const char* name : {"dotdot.zip", "nested-dotdot.zip", "absolute.zip", "symlink.zip", "through-link.zip"}) {
    SCOPED_TRACE(name);
    TempDir scratch;
    const auto folder = scratch / "in/folder";
    fs::create_directories(folder);
    // A link already in the folder, pointing out of it.
    fs::create_directory(scratch / "outside");
    fs::create_directory_symlink(scratch / "outside", folder / "outside");
    auto unpacked = unpack_archive(fixture(name), folder);
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().message(), "unpacking the model");
    EXPECT_FALSE(fs::exists(scratch / "in/escaped"));
    EXPECT_FALSE(fs::exists(scratch / "escaped"));
    EXPECT_FALSE(fs::exists(scratch / "outside/escaped"));
    EXPECT_FALSE(fs::exists("/tmp/lumaret-generative-escaped"));
  }
}

// A refused unpack takes back every directory and file it made, and nothing
// that was there before.
TEST(ModelArchive, ARefusedUnpackLeavesOnlyWhatWasThere) {
  const fs::path hostile = LUMARET_FIXTURES_DIR "/hostile";
  const struct {
    const char* name;
    const char* root;  // a prefix
  } cases[] = {
      {"deep-path.zip", ""},
      {"entry-longer-than-declared.zip", ""},
      {"entries-over-the-bound.zip", "the entries declare over 17179869184 bytes, the bound for a model archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const auto folder = scratch / "folder";
    fs::create_directories(folder / "text.mlpackage");
    write_file(folder / "kept.txt", "kept");
    auto unpacked = unpack_archive(hostile / c.name, folder);
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().message(), "unpacking the model");
    EXPECT_EQ(unpacked.error().root().rfind(c.root, 0), 0u) << unpacked.error().root();
    std::vector<fs::path> left;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) left.push_back(entry.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{folder / "kept.txt", folder / "text.mlpackage"}));
  }
  // The lie is caught by the count of bytes written, named after the file.
  TempDir scratch;
  auto lying = unpack_archive(hostile / "entry-longer-than-declared.zip", scratch / "f");
  ASSERT_FALSE(lying);
  EXPECT_EQ(lying.error().root(),
            (scratch / "f/text.mlpackage/model.onnx").string() + ": more bytes than the 1000 the entry declares");
}

TEST(ModelArchive, ReadingAndRemovingErrors) {
  TempDir scratch;
  for (const char* name : {"not-a-zip.zip", "missing.zip"}) {
    SCOPED_TRACE(name);
    auto unpacked = unpack_archive(fixture(name), scratch / "folder");
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().message(), "not a ZIP archive");
    EXPECT_GE(unpacked.error().chain().size(), 2u);
  }

  // Removal takes the folder, the archive and the part file; missing pieces
  // are no error, and a file where the folder should be is left alone.
  fs::create_directories(scratch / "model/sub");
  write_file(scratch / "model/sub/x", "x");
  write_file(scratch / "model.zip", "zip");
  write_file(scratch / "model.part", "part");
  ASSERT_TRUE(remove_model(scratch / "model", scratch / "model.zip"));
  EXPECT_FALSE(fs::exists(scratch / "model"));
  EXPECT_FALSE(fs::exists(scratch / "model.zip"));
  EXPECT_FALSE(fs::exists(scratch / "model.part"));
  EXPECT_TRUE(remove_model(scratch / "model", scratch / "model.zip"));
  write_file(scratch / "plain", "not a folder");
  EXPECT_TRUE(remove_model(scratch / "plain", scratch / "model.zip"));
  EXPECT_TRUE(fs::exists(scratch / "plain"));
}

// The one installer of the Core ML archives, on the text model's archive.
class CoreMlInstall : public ::testing::Test {
 protected:
  TempDir models;
  test::ScopedEnv env{"LUMARET_MODELS", models.path().c_str()};
  fs::path folder = models / "sdxl-text";
  fs::path zip = models / "sdxl-text-coreml.zip";
};

TEST_F(CoreMlInstall, AnArchiveWithoutAnExpectedPackageIsNoInstall) {
  fs::copy_file(fixture("sdxl-text-coreml.zip"), zip);
  const std::string_view models_wanted[] = {"text", "tokens"};
  auto installed = install_from({settings::sdxl_text(), folder, models_wanted}, zip);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), folder.string() + ": the archive has no tokens.mlpackage");
  // What it holds is compiled; the archive stays for another try.
  EXPECT_TRUE(fs::is_directory(folder / "text.mlmodelc"));
  EXPECT_TRUE(fs::exists(zip));
}

TEST_F(CoreMlInstall, UnpackedPackagesAreCompiledWithoutADownloadAndNothingIsLeft) {
  // Interrupted after unpacking: the package is there, and so is the archive
  // (no manifest: a download would fail).
  fs::copy(fixture("sdxl-text"), folder, fs::copy_options::recursive);
  fs::copy_file(fixture("sdxl-text-coreml.zip"), zip);
  const std::string_view text[] = {"text"};
  ASSERT_TRUE(install({settings::sdxl_text(), folder, text}));
  EXPECT_TRUE(fs::is_directory(folder / "text.mlmodelc"));
  EXPECT_FALSE(fs::exists(folder / "text.mlpackage"));
  EXPECT_FALSE(fs::exists(zip));

  // Unpacking over a compiled model brings its package back; the install
  // takes it away again.
  fs::copy_file(fixture("sdxl-text-coreml.zip"), zip);
  ASSERT_TRUE(install_from({settings::sdxl_text(), folder, text}, zip));
  EXPECT_FALSE(fs::exists(folder / "text.mlpackage"));
  EXPECT_FALSE(fs::exists(zip));
}

}  // namespace
}  // namespace lumaret::ai
