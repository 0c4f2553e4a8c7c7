// Fetching packages from a real local HTTPS server: what is verified, what
// is downloaded again, and what is left on disk after each failure.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "lumaret-ai/packages/dtmodel.h"
#include "lumaret-ai/packages/dtmodel_fetch.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_env.h"
#include "tests/support/waiting.h"

namespace lumaret::ai {
namespace {

namespace fs = std::filesystem;
using test::HttpsServer;
using test::read_file;
using test::sha256_hex;
using test::write_file;

class Fetch : public testing::Test {
 protected:
  Fetch() {
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
      env.unset(name);
    env.unset("LUMARET_MODEL_MANIFEST");
    server.serve("/denoise", package);
  }
  void manifest(const std::string& path, const std::string& digest) {
    env.set("LUMARET_MODEL_MANIFEST", server.write_manifest({}, {{"rawdenoise-nind", {server.url(path), digest}}}).string());
  }

  const std::string package = read_file(LUMARET_FIXTURES_DIR "/packages/rawdenoise-nind.dtmodel");
  test::TempDir temp;
  fs::path models = temp / "models";
  fs::path file = models / "rawdenoise-nind.dtmodel";
  fs::path part = models / "rawdenoise-nind.dtmodel.part";
  test::ScopedEnv env;
  HttpsServer server;
};

TEST_F(Fetch, DownloadsOnceThenVerifiesWithoutTheNetwork) {
  manifest("/denoise", sha256_hex(package));
  auto path = dtmodel::rawdenoise().fetch(models);
  ASSERT_TRUE(path) << path.error().describe();
  EXPECT_EQ(*path, file);
  EXPECT_EQ(read_file(file), package);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(DtModel::open(*path));

  ASSERT_TRUE(dtmodel::rawdenoise().fetch(models));
  EXPECT_EQ(server.count("/denoise"), 1u);
}

TEST_F(Fetch, ADamagedPackageIsDownloadedAgain) {
  manifest("/denoise", sha256_hex(package));
  std::string damaged = package;
  damaged[damaged.size() / 2] ^= 1;
  write_file(file, damaged);
  auto path = dtmodel::rawdenoise().fetch(models);
  ASSERT_TRUE(path) << path.error().describe();
  EXPECT_EQ(read_file(file), package);
  EXPECT_EQ(server.count("/denoise"), 1u);
}

TEST_F(Fetch, AWrongDownloadLeavesNothingAndNamesBothDigests) {
  const std::string expected(64, 'a');
  manifest("/denoise", expected);
  const std::string old = "an older, damaged copy";
  write_file(file, old);
  auto path = dtmodel::rawdenoise().fetch(models);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), fmt::format("{}: SHA-256 {} does not match the release ({})",
                                                server.url("/denoise"), sha256_hex(package), expected));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(read_file(file), old);
}

TEST_F(Fetch, FailedRequestsAndBodies) {
  server.fail("/gone", 404);
  server.serve_cut("/cut", package, 100);
  struct Case {
    const char* name;
    const char* path;
    std::string message;
    bool part_left;
  };
  const Case cases[] = {
      {"error status", "/gone", "The requested URL returned error: 404", false},
      // The body had begun: the part file stays for the next attempt to overwrite.
      {"body cut short", "/cut", fmt::format("transfer closed with {} bytes remaining to read", package.size() - 100),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manifest(c.path, sha256_hex(package));
    auto path = dtmodel::rawdenoise().fetch(models);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), c.message);
    EXPECT_EQ(fs::exists(part), c.part_left);
    EXPECT_FALSE(fs::exists(file));
  }
  // The next good attempt overwrites the part file and installs.
  manifest("/denoise", sha256_hex(package));
  ASSERT_TRUE(dtmodel::rawdenoise().fetch(models));
  EXPECT_FALSE(fs::exists(part));
}

// Both packages carry their release's digests (a wrong file at their
// addresses is refused: download_test.cc); a descriptor without one, as a
// build would have for a package whose digest is not known, installs nothing.
TEST_F(Fetch, UnknownDigestsAreRefusedUntouched) {
  const std::string places = "LUMARET_MODEL_MANIFEST names one, or manifest.json in the models directory " + models.string();
  for (const auto* ref : {&dtmodel::rawdenoise(), &dtmodel::sam()}) {
    SCOPED_TRACE(ref->name);
    EXPECT_EQ(ref->release, "release-5.6.0");
    EXPECT_EQ(ref->url, fmt::format("https://github.com/darktable-org/darktable-ai/releases/download/release-5.6.0/"
                                    "{}.dtmodel",
                                    ref->name));
    EXPECT_EQ(ref->sha256.size(), 64u);
    EXPECT_EQ(ref->sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  const ModelRef sam_without = {dtmodel::sam().name, dtmodel::sam().release, dtmodel::sam().url, ""};
  const ModelRef denoise_without = {dtmodel::rawdenoise().name, dtmodel::rawdenoise().release,
                                    dtmodel::rawdenoise().url, ""};
  for (const auto* ref : {&denoise_without, &sam_without}) {
    SCOPED_TRACE(ref->name);
    auto absent = ref->fetch(models);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message(),
              fmt::format("{}.dtmodel cannot be installed: this build lacks a SHA-256 digest for it; a manifest gives "
                          "it and an address ({}), and verifies a copy put there by hand (docs/models.md)",
                          ref->name, places));
    // A copy in place, installed through a manifest that is gone since.
    const fs::path copy = models / (ref->name + ".dtmodel");
    write_file(copy, package);
    auto present = ref->fetch(models);
    ASSERT_FALSE(present);
    EXPECT_EQ(present.error().message(),
              fmt::format("{}.dtmodel is in the models directory but cannot be verified: this build lacks a SHA-256 "
                          "digest for it; restore the manifest it was installed with ({})",
                          ref->name, places));
    EXPECT_EQ(read_file(copy), package);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Fetch, CreatingTheModelsDirectoryCanFail) {
  manifest("/denoise", sha256_hex(package));
  write_file(temp / "plain", "a file where a folder should be");
  auto path = dtmodel::rawdenoise().fetch(temp / "plain" / "models");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "creating " + (temp / "plain" / "models").string());
}

TEST_F(Fetch, TwoFetchesAtOnceDownloadOnce) {
  manifest("/denoise", sha256_hex(package));
  // The test holds the part file's lock until both fetches wait for it, so
  // they certainly contend: the first downloads, the second finds it installed.
  fs::create_directories(models);
  const int held = ::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::optional<Result<fs::path>> first, second;
  std::thread a([&] { first = dtmodel::rawdenoise().fetch(models); });
  std::thread b([&] { second = dtmodel::rawdenoise().fetch(models); });
  const bool both_wait = test::eventually([] { return test::flock_waiters(::getpid()) == 2; });
  ::close(held);
  a.join();
  b.join();
  ASSERT_TRUE(both_wait);
  ASSERT_TRUE(*first) << first->error().describe();
  ASSERT_TRUE(*second) << second->error().describe();
  EXPECT_EQ(read_file(file), package);
  EXPECT_EQ(server.count("/denoise"), 1u);
  EXPECT_FALSE(fs::exists(part));
}

}  // namespace
}  // namespace lumaret::ai
