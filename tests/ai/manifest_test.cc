// The model manifest: overrides by name, the extra CA, and faults that must
// become error replies.
#include <gtest/gtest.h>

#include <fstream>

#include "lumaret-ai/store/download.h"
#include "lumaret-ai/protocol/settings.h"
#include "lumaret-ai/protocol/manifest.h"
#include "tests/support/temp_env.h"

namespace lumaret::ai {
namespace {

namespace fs = std::filesystem;

const std::string kDigest(64, 'a');

class Manifest : public ::testing::Test {
 protected:
  Manifest() { env.set("LUMARET_MODELS", (temp / "models").string()); }

  // Writes `text` as the manifest the helper reads.
  fs::path use(const std::string& text) {
    const fs::path path = temp / "manifest.json";
    std::ofstream(path) << text;
    env.set("LUMARET_MODEL_MANIFEST", path.string());
    return path;
  }

  test::TempDir temp;
  test::ScopedEnv env;
};

TEST_F(Manifest, EntriesReplaceTheBuiltInRecordsByName) {
  env.unset("LUMARET_MODEL_MANIFEST");
  auto none = manifest::file_source(settings::yunet());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->file.url, settings::yunet().url);
  EXPECT_EQ(none->file.sha256, settings::yunet().sha256);
  EXPECT_TRUE(none->ca_file.empty());

  use(fmt::format(R"({{
    "files": {{"depth_anything_v2_small.onnx": {{"url": "https://mirror/d.onnx", "fallback_url": "https://b/d.onnx",
                                               "sha256": "{}"}}}},
    "packages": {{"rawdenoise-nind": {{"url": "https://mirror/r.dtmodel", "sha256": "{}"}}}},
    "ca_file": "certs/ca.pem"
  }})",
                  std::string(64, 'C'), kDigest));
  auto depth = manifest::file_source(settings::depth());
  ASSERT_TRUE(depth) << depth.error().describe();
  EXPECT_EQ(depth->file.name, "depth_anything_v2_small.onnx");
  EXPECT_EQ(depth->file.url, "https://mirror/d.onnx");
  EXPECT_EQ(depth->file.fallback_url, "https://b/d.onnx");
  EXPECT_EQ(depth->file.sha256, std::string(64, 'c'));  // digests compare in lower case
  EXPECT_EQ(depth->file.missing, "");
  EXPECT_EQ(depth->ca_file, temp / "certs/ca.pem");  // relative to the manifest

  // A file without an entry keeps its record but still gets the CA.
  auto yunet = manifest::file_source(settings::yunet());
  ASSERT_TRUE(yunet);
  EXPECT_EQ(yunet->file.url, settings::yunet().url);
  EXPECT_EQ(yunet->ca_file, temp / "certs/ca.pem");

  auto raw = manifest::package_source("rawdenoise-nind", "https://code/raw.dtmodel", "");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->url, "https://mirror/r.dtmodel");
  EXPECT_EQ(raw->sha256, kDigest);
  auto sam = manifest::package_source("mask-object-sam21-small", "https://code/sam.dtmodel", "");
  ASSERT_TRUE(sam);
  EXPECT_EQ(sam->url, "https://code/sam.dtmodel");
  EXPECT_EQ(sam->sha256, "");
}

TEST_F(Manifest, FaultsAreErrorsOfTheRequestThatNeededIt) {
  const auto file_entry = [](const std::string& body) {
    return R"({"files": {"face_detection_yunet_2023mar.onnx": )" + body + "}}";
  };
  const std::string good_sha = "\"sha256\": \"" + kDigest + "\"";
  struct Row {
    const char* name;
    std::string text;
    std::string fault;  // what follows "model manifest {path}: "; a prefix
  };
  const Row rows[] = {
      {"not JSON", "{\"files\": ", "not JSON: parse error at line 1, column 11: syntax error while parsing value"},
      {"not an object", "[]", "the top level is not an object"},
      {"unknown top-level key", R"({"file": {}})", "unknown key \"file\""},
      {"files not an object", R"({"files": []})", "\"files\" is not an object"},
      {"unknown file", R"({"files": {"yunet.onnx": {}}})", "unknown file \"yunet.onnx\""},
      {"unknown package", R"({"packages": {"sam": {}}})", "unknown package \"sam\""},
      {"no url", file_entry("{" + good_sha + "}"),
       "files \"face_detection_yunet_2023mar.onnx\" has no \"url\""},
      {"no digest", file_entry(R"({"url": "https://m/y"})"),
       "files \"face_detection_yunet_2023mar.onnx\" has no \"sha256\""},
      {"short digest", file_entry(R"({"url": "https://m/y", "sha256": "abc"})"),
       "files \"face_detection_yunet_2023mar.onnx\" sha256 is not 64 hexadecimal digits"},
      {"plain http", file_entry(R"({"url": "http://m/y", )" + good_sha + "}"),
       "files \"face_detection_yunet_2023mar.onnx\" url \"http://m/y\" is not an https address"},
      {"number", file_entry(R"({"url": 7, )" + good_sha + "}"),
       "files \"face_detection_yunet_2023mar.onnx\" \"url\" is not a string"},
      {"package fallback",
       R"({"packages": {"rawdenoise-nind": {"url": "https://m/r", "fallback_url": "https://n/r", )" + good_sha + "}}}",
       "packages \"rawdenoise-nind\" has an unknown key \"fallback_url\""},
      {"empty ca_file", R"({"ca_file": ""})", "\"ca_file\" is not a path"},
      {"text after a NUL", std::string(R"({"files": {}})") + '\0' + "garbage",
       "a NUL byte after the JSON value at offset 13"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = use(row.text);
    auto result = ensure_model(settings::yunet());
    ASSERT_FALSE(result);
    const std::string prefix = "model manifest " + path.string() + ": ";
    EXPECT_EQ(result.error().message().rfind(prefix + row.fault, 0), 0u) << result.error().message();
    auto package = manifest::package_source("rawdenoise-nind", "https://code/r", kDigest);
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().message(), result.error().message());
  }

  env.set("LUMARET_MODEL_MANIFEST", (temp / "absent.json").string());
  auto missing = ensure_model(settings::yunet());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "model manifest " + (temp / "absent.json").string() + ": No such file or directory");
  // A relative name is the start directory's, and the error says where it looked.
  const std::string relative = "lumaret-manifest-test-absent.json";
  env.set("LUMARET_MODEL_MANIFEST", relative);
  EXPECT_EQ(manifest::start_directory(), fs::current_path());
  auto elsewhere = ensure_model(settings::yunet());
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().message(),
            "model manifest " + (fs::current_path() / relative).string() + ": No such file or directory");
  // Nothing was written for any of them.
  EXPECT_FALSE(fs::exists(temp / "models"));
}

}  // namespace
}  // namespace lumaret::ai

namespace lumaret::ai {
namespace {

// Without LUMARET_MODEL_MANIFEST, a manifest.json beside the models is read,
// so what was installed through a manifest keeps its digests.
TEST(ManifestInModelsDir, ReadWhenTheVariableIsUnset) {
  test::TempDir temp;
  test::ScopedEnv env;
  const fs::path models = temp / "models";
  fs::create_directories(models);
  env.set("LUMARET_MODELS", models.string());
  const std::string entry = fmt::format(
      R"({{"files": {{"depth_anything_v2_small.onnx": {{"url": "https://mirror/d.onnx", "sha256": "{}"}}}},
          "ca_file": "site-ca.pem"}})",
      kDigest);
  std::ofstream(models / "manifest.json") << entry;
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value ? "empty" : "unset");
    if (value) env.set("LUMARET_MODEL_MANIFEST", value);
    else env.unset("LUMARET_MODEL_MANIFEST");
    auto depth = manifest::file_source(settings::depth());
    ASSERT_TRUE(depth) << depth.error().describe();
    EXPECT_EQ(depth->file.url, "https://mirror/d.onnx");
    EXPECT_EQ(depth->file.sha256, kDigest);
    EXPECT_EQ(depth->ca_file, models / "site-ca.pem");
  }
  // The variable, when it names a file, wins over the one in the folder.
  const fs::path other = temp / "other.json";
  std::ofstream(other) << "{}";
  env.set("LUMARET_MODEL_MANIFEST", other.string());
  auto builtin = manifest::file_source(settings::depth());
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->file.url, settings::depth().url);
  // A fault in the folder's manifest is the request's error, naming it.
  env.unset("LUMARET_MODEL_MANIFEST");
  std::ofstream(models / "manifest.json") << "[]";
  auto faulty = ensure_model(settings::depth());
  ASSERT_FALSE(faulty);
  EXPECT_EQ(faulty.error().message(),
            "model manifest " + (models / "manifest.json").string() + ": the top level is not an object");
  // No file there: the built-in records.
  fs::remove(models / "manifest.json");
  auto none = manifest::file_source(settings::depth());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->file.url, settings::depth().url);
}

}  // namespace
}  // namespace lumaret::ai
