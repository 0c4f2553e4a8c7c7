// Model files: the built-in records, and ensure_model against a real local
// HTTPS server, in process and through the helper.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "lumaret-ai/analysis/depth.h"
#include "lumaret-ai/store/download.h"
#include "lumaret-ai/protocol/extensions.h"
#include "lumaret-ai/protocol/settings.h"
#include "lumaret-ai/protocol/model_paths.h"
#include "lumaret-ai/protocol/models_dir.h"
#include "tests/support/https_server.h"
#include "tests/support/pipe_driver.h"
#include "tests/support/temp_env.h"
#include "tests/support/waiting.h"

namespace lumaret::ai {
namespace {
namespace fs = std::filesystem;
using test::HttpsServer;
using test::read_file;
using test::sha256_hex;
using test::write_file;

// Cleared for each test in both spellings, so that a proxy set on the machine cannot carry
// requests meant for the local server. NO_PROXY is among them because it could exempt that server
// in the proxy test.
constexpr const char* kProxyVariables[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                                           "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};

std::string env_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Repeatable filler: the same size and seed give the same bytes. The 32-bit state is meant to
// wrap, and the top byte is used because the low bits of such a generator repeat after short
// cycles. From seed 1 the state becomes 1015568748, and the first byte is 60.
std::string content(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (auto& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

TEST(Hex, TwoLowercaseDigitsPerByteInOrder) {
  std::array<std::uint8_t, 32> zero{};
  EXPECT_EQ(hex(zero), std::string(64, '0'));
  std::array<std::uint8_t, 32> mixed{};
  // The first value is 5, which needs a leading zero, and later ones wrap at 256: 7 * 37 + 5 = 264
  // becomes 8.
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<std::uint8_t>(i * 37 + 5);
  std::string expected;
  for (auto byte : mixed) expected += fmt::format("{:02x}", byte);
  EXPECT_EQ(hex(mixed), expected);
}

// A models directory that is a file, or lies under one, is named in the error.
TEST(ModelsDir, AFileInTheWayIsNamed) {
  test::TempDir temp;
  test::ScopedEnv env;
  env.unset("LUMARET_MODEL_MANIFEST");
  const fs::path file = temp / "models";
  std::ofstream(file) << "not a folder";
  for (const fs::path& dir : {file, file / "inner"}) {
    SCOPED_TRACE(dir.string());
    env.set("LUMARET_MODELS", dir.string());
    auto path = ensure_model(settings::yunet());
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "models directory " + dir.string() + ": Not a directory");
  }
}

class Download : public ::testing::Test {
 protected:
  Download() {
    for (const char* name : kProxyVariables) env.unset(name);
    env.set("LUMARET_MODELS", models.string());
    env.unset("LUMARET_MODEL_MANIFEST");
  }

  void manifest(const std::map<std::string, HttpsServer::Entry>& files) {
    env.set("LUMARET_MODEL_MANIFEST", server.write_manifest(files).string());
  }
  fs::path file(const ModelFile& f) const { return models / f.name; }
  fs::path part(const ModelFile& f) const { return model_paths::part_file(file(f)); }

  test::TempDir temp;
  fs::path models = temp / "models";
  test::ScopedEnv env;
  HttpsServer server;
};

TEST_F(Download, ACorrectFileIsReturnedWithoutAnyRequest) {
  const std::string body = content(5000, 1);
  write_file(file(settings::yunet()), body);
  server.serve("/yunet", "something else");
  manifest({{"face_detection_yunet_2023mar.onnx", {server.url("/yunet"), sha256_hex(body)}}});
  auto path = ensure_model(settings::yunet());
  ASSERT_TRUE(path) << path.error().describe();
  EXPECT_EQ(*path, file(settings::yunet()));
  EXPECT_EQ(read_file(*path), body);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, TheBuiltInRecordVerifiesThePublishedYunet) {
  // The real published file against the compiled-in digest; a dead proxy
  // makes sure nothing could have been fetched instead.
  const fs::path published = fs::path(LUMARET_SOURCE_DIR) / "tests/data/faces/face_detection_yunet_2023mar.onnx";
  ASSERT_TRUE(fs::exists(published)) << published;
  fs::create_directories(models);
  fs::copy_file(published, file(settings::yunet()));
  env.set("HTTPS_PROXY", "http://127.0.0.1:1");
  auto path = ensure_model(settings::yunet());
  ASSERT_TRUE(path) << path.error().describe();

  // One changed byte and the same call must try the network, which fails here.
  std::fstream(file(settings::yunet()), std::ios::in | std::ios::out | std::ios::binary).put('\x7f');
  auto damaged = ensure_model(settings::yunet());
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), "face_detection_yunet_2023mar.onnx: download");
}

// The zoo's first addresses no longer serve its files: each built-in record
// must go on to the publisher's copy on the model hub. The loopback-only
// proxy logs every host asked for and refuses the rest, so the order of
// attempts shows without any network.
TEST_F(Download, TheZooFilesFallBackToThePublishersHubCopies) {
  struct Row {
    const ModelFile& record;
    std::string_view fallback;
  };
  const Row rows[] = {
      {settings::yunet(),
       "https://huggingface.co/opencv/face_detection_yunet/resolve/main/face_detection_yunet_2023mar.onnx"},
      {settings::sface(),
       "https://huggingface.co/opencv/face_recognition_sface/resolve/main/face_recognition_sface_2021dec.onnx"},
      {settings::lama(), "https://huggingface.co/opencv/inpainting_lama/resolve/main/inpainting_lama_2025jan.onnx"},
  };
  test::ConnectProxy proxy;
  env.set("HTTPS_PROXY", proxy.url());
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.record.name);
    EXPECT_EQ(row.record.fallback_url, row.fallback);
    auto path = ensure_model(row.record);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), fmt::format("{}: download", row.record.name));
    EXPECT_FALSE(fs::exists(part(row.record)));
    expected.insert(expected.end(), {"github.com:443", "huggingface.co:443"});
    EXPECT_EQ(proxy.targets(), expected);
  }
}

// Masks, denoise and depth carry the digests other projects pin for the
// published files, and the depth file's hub address names the revision they
// pinned. A server standing in for the public hosts serves something else at
// exactly those addresses: the built-in digest refuses it, the error names
// the file, both digests and the address, and none of its bytes are kept.
TEST_F(Download, TheBuiltInDigestsRefuseAServedFileThatIsNotThePublishedOne) {
  const std::string served = content(200000, 12);
  const std::string found = sha256_hex(served);
  struct Row {
    const char* extension;
    std::string host, path, file, part, expected;
    bool package;
  };
  const Row rows[] = {
      {"depth", "huggingface.co",
       "/onnx-community/depth-anything-v2-small/resolve/4472b7362082ad9968fee890ca0f1e5aca36b93d/onnx/model.onnx",
       "depth_anything_v2_small.onnx", "depth_anything_v2_small.part",
       "afb6a5c28f3b6bf1618c6e43f02073ef9dfdc70e937502d51603e57b0a1df10c", false},
      {"masks", "github.com", "/darktable-org/darktable-ai/releases/download/release-5.6.0/mask-object-sam21-small.dtmodel",
       "mask-object-sam21-small.dtmodel", "mask-object-sam21-small.dtmodel.part",
       "06a629ac1adf40daec47d2191cbdbdac609d93769584a05f65f4276bf784663f", true},
      {"denoise", "github.com", "/darktable-org/darktable-ai/releases/download/release-5.6.0/rawdenoise-nind.dtmodel",
       "rawdenoise-nind.dtmodel", "rawdenoise-nind.dtmodel.part",
       "d71b5f1e727c85a359e6f74dca9e2016c9d8fc3e2f7ac3e9b347d80ceca969af", true},
  };
  test::ConnectProxy proxy;
  proxy.stand_in("github.com:443", server);
  proxy.stand_in("huggingface.co:443", server);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.extension);
    EXPECT_TRUE(extensions::fetchable_by_build(row.extension));
    server.serve(row.path, served);
    const std::string address = "https://" + row.host + row.path;
    test::PipeDriver helper(test::program_path("lumaret-ai-helper"),
                            {{"LUMARET_MODELS", models.string()},
                             {"HTTPS_PROXY", proxy.url()},
                             {"LUMARET_CA_FILE", server.ca_file().string()},
                             {"LUMARET_LOG", "debug"}});
    helper.send(fmt::format("model-prepare {}", row.extension));
    const std::string refused = fmt::format("{}: SHA-256 {} does not match the release ({})", address, found, row.expected);
    EXPECT_EQ(helper.read_line(), row.package ? "err " + refused : "err " + row.file + ": download");
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_EQ(server.count(row.path), 1u);
    const std::string& log = helper.stderr_text();
    EXPECT_NE(log.find(fmt::format("[warning] download of {} failed: SHA-256 {} does not match the expected {}",
                                   address, found, row.expected)),
              std::string::npos)
        << log;
    // The whole chain of a file's reply names the address and both digests too.
    if (!row.package) {
      EXPECT_NE(log.find(fmt::format("[debug] err reply: {}: download: {}: the expected SHA-256 is {}: checksum {} "
                                     "does not match",
                                     row.file, address, row.expected, found)),
                std::string::npos)
          << log;
    }
    EXPECT_FALSE(fs::exists(models / row.file));
    EXPECT_FALSE(fs::exists(models / row.part));
  }
}

TEST_F(Download, ADamagedFileIsDownloadedAgainAndReplaced) {
  const std::string body = content(3 << 20, 2);  // several 1 MiB pieces
  std::string damaged = body;
  damaged[12345] ^= 1;
  write_file(file(settings::lama()), damaged);
  server.serve("/lama", body);
  manifest({{"inpainting_lama_2025jan.onnx", {server.url("/lama"), sha256_hex(body)}}});
  auto path = ensure_model(settings::lama());
  ASSERT_TRUE(path) << path.error().describe();
  EXPECT_EQ(read_file(*path), body);
  EXPECT_EQ(server.count("/lama"), 1u);
  EXPECT_FALSE(fs::exists(part(settings::lama())));
}

TEST_F(Download, TheFallbackAddressAndRedirectsAreFollowed) {
  const std::string body = content(70000, 3);
  server.fail("/depth", 404);
  server.redirect("/mirror/depth", server.url("/store/depth"), 302);
  server.redirect("/store/depth", "/blobs/depth", 307);  // relative location
  server.serve("/blobs/depth", body);
  manifest({{"depth_anything_v2_small.onnx",
             {server.url("/depth"), sha256_hex(body), server.url("/mirror/depth")}}});
  auto path = ensure_model(settings::depth());
  ASSERT_TRUE(path) << path.error().describe();
  EXPECT_EQ(read_file(*path), body);
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/depth", "/mirror/depth", "/store/depth", "/blobs/depth"}));
  EXPECT_FALSE(fs::exists(part(settings::depth())));
}

// A failed download changes nothing in place. Its part file goes, unless a
// body had begun and broke (cut short, or stalled past the limit): then it
// holds what arrived, as the message says.
TEST_F(Download, AFailedDownloadLeavesOnlyWhatABrokenBodyBrought) {
  env.set("LUMARET_TEST_STALL_SECONDS", "2");
  const std::string body = content(300000, 4);
  const std::string big = content(3 << 20, 13);
  const std::string sha = sha256_hex(body);
  server.fail("/404", 404);
  server.fail("/500", 500);
  server.serve("/body", body);
  server.serve_cut("/short", body, 100000);
  server.serve_gated("/stops", big, 1000000);
  server.serve_silent("/mute");
  struct Row {
    const char* name;
    HttpsServer::Entry entry;
    std::vector<std::string> chain;  // outermost first; empty entries: any text
    std::string kept;                // the part file afterwards; empty: none
  };
  const Row rows[] = {
      {"both addresses fail",
       {server.url("/404"), sha, server.url("/500")},
       {"depth_anything_v2_small.onnx: download", "model download", "The requested URL returned error: 500"},
       ""},
      {"wrong digest",
       {server.url("/body"), sha256_hex("other")},
       {"depth_anything_v2_small.onnx: download",
        fmt::format("{}: the expected SHA-256 is {}", server.url("/body"), sha256_hex("other")),
        fmt::format("checksum {} does not match", sha)},
       ""},
      {"never answers", {server.url("/mute"), sha},
       {"depth_anything_v2_small.onnx: download", "model download", "nothing arrived for 2 s; 0 bytes had arrived"},
       ""},
      // A body cut short is a read failure, not a failed request.
      {"body cut short", {server.url("/short"), sha}, {"depth_anything_v2_small.onnx: download", ""},
       body.substr(0, 100000)},
      {"stops after 1 MB", {server.url("/stops"), sha256_hex(big)},
       {"depth_anything_v2_small.onnx: download", "nothing arrived for 2 s; 1000000 bytes had arrived"},
       big.substr(0, 1000000)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_file(part(settings::depth()), "left over from an earlier run");
    manifest({{"depth_anything_v2_small.onnx", row.entry}});
    auto path = ensure_model(settings::depth());
    ASSERT_FALSE(path);
    std::vector<std::string> chain(path.error().chain().rbegin(), path.error().chain().rend());
    ASSERT_EQ(chain.size(), row.chain.size()) << path.error().describe();
    for (std::size_t i = 0; i < chain.size(); ++i) {
      if (!row.chain[i].empty()) {
        EXPECT_EQ(chain[i], row.chain[i]);
      }
    }
    if (row.kept.empty()) {
      EXPECT_FALSE(fs::exists(part(settings::depth())));
    } else {
      EXPECT_EQ(read_file(part(settings::depth())), row.kept);
    }
    EXPECT_FALSE(fs::exists(file(settings::depth())));
  }
}

// A part file that cannot be made fails before any request. The replies
// stay the ones the wire has for the file and the package; the log has the
// cause, for the client to show.
TEST_F(Download, APartFileThatCannotBeMadeIsLoggedWithItsCause) {
  const std::string body = content(1000, 14);
  server.serve("/yunet", body);
  const fs::path yunet_part = part(settings::yunet());
  const fs::path package_part = models / "rawdenoise-nind.dtmodel.part";
  env.set("LUMARET_MODEL_MANIFEST",
          server
              .write_manifest({{"face_detection_yunet_2023mar.onnx", {server.url("/yunet"), sha256_hex(body)}}},
                              {{"rawdenoise-nind", {server.url("/yunet"), sha256_hex(body)}}})
              .string());
  // A folder in the part file's place: its creation fails whoever runs this.
  fs::create_directories(yunet_part);
  fs::create_directories(package_part);
  test::PipeDriver helper(test::program_path("lumaret-ai-helper"),
                          {{"LUMARET_MODELS", models.string()}, {"LUMARET_LOG", "warn"}});
  helper.send("model-prepare faces");
  EXPECT_EQ(helper.read_line(), "err face_detection_yunet_2023mar.onnx: download");
  helper.send("model-prepare denoise");
  EXPECT_EQ(helper.read_line(), "err creating " + package_part.string());
  EXPECT_EQ(helper.wait(), 0);
  const std::string& log = helper.stderr_text();
  for (const fs::path& path : {yunet_part, package_part})
    EXPECT_NE(log.find(fmt::format("[warning] creating {}: {}", path.string(), std::strerror(EISDIR))),
              std::string::npos)
        << log;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, ADirectoryInPlaceOfTheFileFailsAtTheRename) {
  const std::string body = content(1000, 5);
  fs::create_directories(file(settings::sface()) / "inside");
  server.serve("/sface", body);
  manifest({{"face_recognition_sface_2021dec.onnx", {server.url("/sface"), sha256_hex(body)}}});
  auto path = ensure_model(settings::sface());
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), std::strerror(EISDIR));
  EXPECT_EQ(server.count("/sface"), 1u);
  EXPECT_TRUE(fs::is_directory(file(settings::sface()) / "inside"));
}

TEST_F(Download, FilesWhoseSettingsAreUnknownAreRefusedUntouched) {
  constexpr std::string_view kDigestAndVendor = "a SHA-256 digest and the address of the vendor model update server";
  struct Row {
    const ModelFile& record;
    std::string_view missing;  // empty: complete in this build
  };
  // The depth file lacks only its first address, the vendor's: its digest
  // and its hub copy are built in, so it installs (see above).
  EXPECT_EQ(settings::depth().missing, "the address of the vendor model update server");
  EXPECT_EQ(settings::depth().url, "");
  EXPECT_EQ(settings::depth().sha256.size(), 64u);
  const Row rows[] = {
      {settings::yunet(), ""},
      {settings::sface(), ""},
      {settings::lama(), ""},
      {settings::parts(), kDigestAndVendor},
      {settings::sdxl_text(), kDigestAndVendor},
      {settings::sdxl_inpaint(), kDigestAndVendor},
      {settings::moebius(),
       "a SHA-256 digest, the model hub publishing account and the address of the vendor model update server"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.record.name);
    EXPECT_EQ(row.record.missing, row.missing);
    if (row.missing.empty()) {
      EXPECT_EQ(row.record.sha256.size(), 64u);
      EXPECT_EQ(row.record.url.rfind("https://github.com/opencv/opencv_zoo/raw/main/models/", 0), 0u);
      continue;
    }
    auto path = ensure_model(row.record);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(),
              fmt::format("{} cannot be installed: this build lacks {}; a manifest gives them (LUMARET_MODEL_MANIFEST "
                          "names one, or manifest.json in the models directory {}), and verifies a copy put there by "
                          "hand (docs/models.md)",
                          row.record.name, row.missing, models.string()));
  }
  EXPECT_FALSE(fs::exists(models));
}

TEST_F(Download, TheServerMustBeTrusted) {
  const std::string body = content(1000, 6);
  server.serve("/yunet", body);
  // The same manifest as the tests above, without the test CA.
  const fs::path plain = temp / "plain.json";
  write_file(plain, fmt::format(R"({{"files": {{"face_detection_yunet_2023mar.onnx": {{"url": "{}", "sha256": "{}"}}}}}})",
                                server.url("/yunet"), sha256_hex(body)));
  env.set("LUMARET_MODEL_MANIFEST", plain.string());
  auto path = ensure_model(settings::yunet());
  ASSERT_FALSE(path);
  ASSERT_GE(path.error().chain().size(), 3u);
  EXPECT_EQ(path.error().chain()[path.error().chain().size() - 2], "model download");
  EXPECT_FALSE(fs::exists(part(settings::yunet())));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, AProxyFromTheEnvironmentCarriesTheDownload) {
  test::ConnectProxy proxy;
  const std::string body = content(50000, 7);
  server.serve("/yunet", body);
  manifest({{"face_detection_yunet_2023mar.onnx", {server.url("/yunet"), sha256_hex(body)}}});
  const std::string target = server.url("").substr(std::string("https://").size());
  std::size_t tunnels = 0;
  for (const char* variable : {"ALL_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    SCOPED_TRACE(variable);
    test::ScopedEnv with_proxy;
    with_proxy.set(variable, proxy.url());
    fs::remove(file(settings::yunet()));
    auto path = ensure_model(settings::yunet());
    ASSERT_TRUE(path) << path.error().describe();
    EXPECT_EQ(read_file(*path), body);
    ASSERT_EQ(proxy.targets().size(), ++tunnels);
    EXPECT_EQ(proxy.targets().back(), target);
  }
}

// A model opens from its copy while the copy is hashed beside the build.
TEST_F(Download, ABackgroundCheckSeesTheBytesItWasStartedOn) {
  const std::string body = content(3 << 20, 8);
  write_file(file(settings::lama()), body);
  manifest({{"inpainting_lama_2025jan.onnx", {server.url("/lama"), sha256_hex(body)}}});

  auto check = check_in_background(settings::lama());
  ASSERT_TRUE(check.has_value());
  // A file renamed over the name meanwhile does not change what the open
  // copy reads, nor what is hashed.
  write_file(temp / "other", "other bytes");
  fs::rename(temp / "other", file(settings::lama()));
  EXPECT_EQ(read_file(check->path()), body);
  auto matched = check->matched();
  ASSERT_TRUE(matched);
  EXPECT_TRUE(*matched);

  // The copy written to while it is checked is not trusted, whatever the
  // digest came to.
  write_file(file(settings::lama()), body);
  auto written = check_in_background(settings::lama());
  ASSERT_TRUE(written.has_value());
  std::ofstream(file(settings::lama()), std::ios::app | std::ios::binary) << 'x';
  auto after_write = written->matched();
  ASSERT_TRUE(after_write);
  EXPECT_FALSE(*after_write);

  // Nothing in place, or a record this build refuses: nothing to check.
  fs::remove(file(settings::lama()));
  EXPECT_FALSE(check_in_background(settings::lama()).has_value());
  EXPECT_FALSE(check_in_background(settings::parts()).has_value());
  EXPECT_TRUE(server.requests().empty());
}

// A copy that is a working model, but not the file the digest names, must
// never answer: its session is dropped and the published file fetched.
TEST_F(Download, AModelNeverRunsACopyThatFailedItsCheck) {
  const fs::path fixtures = LUMARET_FIXTURES_DIR;
  const std::string good = read_file(fixtures / "depth_sum.onnx");
  server.serve("/depth", good);
  manifest({{"depth_anything_v2_small.onnx", {server.url("/depth"), sha256_hex(good)}}});
  // Left half red, right half blue: depth_sum answers 0 on the left, 255 on
  // the right; the other models answer otherwise.
  std::vector<std::uint8_t> picture(depth::kPictureBytes, 0);
  for (std::size_t i = 0; i < depth::kMapSize; ++i) picture[3 * i + ((i % 518) < 259 ? 0 : 2)] = 255;
  for (const char* in_place : {"depth_mix.onnx", "not a model"}) {
    SCOPED_TRACE(in_place);
    write_file(file(settings::depth()), fs::exists(fixtures / in_place) ? read_file(fixtures / in_place) : in_place);
    const auto asked = server.count("/depth");
    auto estimator = depth::Estimator::open();
    ASSERT_TRUE(estimator) << estimator.error().describe();
    EXPECT_EQ(server.count("/depth"), asked + 1);
    EXPECT_EQ(read_file(file(settings::depth())), good);
    auto map = estimator->estimate(picture);
    ASSERT_TRUE(map) << map.error().describe();
    EXPECT_EQ((*map)[0], 0);
    EXPECT_EQ((*map)[517], 255);
  }
  // The verified copy opens without a request.
  const auto asked = server.count("/depth");
  ASSERT_TRUE(depth::Estimator::open());
  EXPECT_EQ(server.count("/depth"), asked);
}

TEST_F(Download, TwoHelpersFetchingTheSameFileDownloadItOnce) {
  const std::string body = content((5 << 20) / 2, 8);
  server.serve_gated("/parts", body, 1 << 20);
  manifest({{"selfie_multiclass_256x256.onnx", {server.url("/parts"), sha256_hex(body)}}});
  const std::map<std::string, std::string> env_vars{{"LUMARET_MODELS", models.string()}};

  test::PipeDriver first(test::program_path("lumaret-ai-helper"), env_vars);
  first.send("parts-prepare");
  // The part file holds the first piece while the body stalls.
  const fs::path partial = part(settings::parts());
  ASSERT_TRUE(test::eventually([&] {
    std::error_code ec;
    return fs::file_size(partial, ec) == (1u << 20);
  }));

  test::PipeDriver second(test::program_path("lumaret-ai-helper"), env_vars);
  second.send("parts-prepare");
  ASSERT_TRUE(test::eventually([&] { return test::flock_waiters(second.pid()) > 0; }));
  server.release("/parts");

  EXPECT_EQ(first.read_line(), "ok");
  EXPECT_EQ(second.read_line(), "ok");
  EXPECT_EQ(server.count("/parts"), 1u);
  EXPECT_EQ(read_file(file(settings::parts())), body);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
}

// The reply still only names the download; the log and the error's chain
// say which copy was in place and why it was not used.
TEST_F(Download, ACopyInPlaceThatFailsItsDigestIsNamed) {
  const std::string body = content(4000, 9);
  const std::string junk = content(20, 10);
  server.fail("/yunet", 404);
  manifest({{"face_detection_yunet_2023mar.onnx", {server.url("/yunet"), sha256_hex(body)}}});
  const std::string replacing = fmt::format("replacing {}, whose SHA-256 {} is not the expected {}",
                                            file(settings::yunet()).string(), sha256_hex(junk), sha256_hex(body));
  write_file(file(settings::yunet()), junk);
  auto path = ensure_model(settings::yunet());
  ASSERT_FALSE(path);
  const std::vector<std::string> chain(path.error().chain().rbegin(), path.error().chain().rend());
  EXPECT_EQ(chain, (std::vector<std::string>{"face_detection_yunet_2023mar.onnx: download", replacing,
                                             "model download", "The requested URL returned error: 404"}));
  EXPECT_EQ(read_file(file(settings::yunet())), junk);  // a failed download changes nothing

  // Through the helper: the same reply as ever, and a warning before the download.
  test::PipeDriver helper(test::program_path("lumaret-ai-helper"),
                          {{"LUMARET_MODELS", models.string()},
                           {"LUMARET_MODEL_MANIFEST", env_value("LUMARET_MODEL_MANIFEST")},
                           {"LUMARET_LOG", "debug"}});
  helper.send("model-prepare faces");
  EXPECT_EQ(helper.read_line(), "err face_detection_yunet_2023mar.onnx: download");
  EXPECT_EQ(helper.wait(), 0);
  const std::string& log = helper.stderr_text();
  const std::string warning = fmt::format("[warning] {}: SHA-256 {} does not match the expected {}; downloading it again",
                                          file(settings::yunet()).string(), sha256_hex(junk), sha256_hex(body));
  const auto warned = log.find(warning);
  EXPECT_NE(warned, std::string::npos) << log;
  EXPECT_LT(warned, log.find("[info] downloading " + server.url("/yunet"))) << log;
  EXPECT_NE(log.find("[debug] err reply: face_detection_yunet_2023mar.onnx: download: " + replacing), std::string::npos)
      << log;
}

// A manifest that cannot be read fails what it would supply, with its error
// and path; a copy that the build's own digest verifies is still used.
TEST_F(Download, ABrokenManifestFailsOnlyWhatItWouldSupply) {
  const fs::path published = fs::path(LUMARET_SOURCE_DIR) / "tests/data/faces/face_detection_yunet_2023mar.onnx";
  const std::string broken = "{\"files\": ";
  const fs::path in_folder = models / "manifest.json";
  struct Row {
    const char* name;
    const ModelFile& record;
    std::string copy;  // empty: none in place
    bool used;         // else: the manifest's error
  };
  const Row rows[] = {
      {"built-in digest, verified copy", settings::yunet(), read_file(published), true},
      {"built-in digest, no copy", settings::yunet(), "", false},
      {"built-in digest, damaged copy", settings::yunet(), "junk", false},
      {"the manifest's digest", settings::parts(), "parts", false},
  };
  env.set("HTTPS_PROXY", "http://127.0.0.1:1");  // nothing may be fetched around the manifest
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(models);
    write_file(in_folder, broken);
    if (!row.copy.empty()) write_file(file(row.record), row.copy);
    auto path = ensure_model(row.record);
    if (row.used) {
      ASSERT_TRUE(path) << path.error().describe();
      EXPECT_EQ(*path, file(row.record));
      continue;
    }
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message().rfind("model manifest " + in_folder.string() + ": not JSON: parse error at line 1", 0),
              0u)
        << path.error().message();
    if (!row.copy.empty()) {
      EXPECT_EQ(read_file(file(row.record)), row.copy);
    }
    EXPECT_FALSE(fs::exists(part(row.record)));
  }
}

// A record with a digest but no address takes a copy put in by hand; one
// without a digest never does, and says which manifest to bring back.
TEST_F(Download, WithoutASettingTheRefusalSaysHowToGoOn) {
  const std::string body = content(3000, 11);
  const ModelFile by_hand{"face_detection_yunet_2023mar.onnx", "", sha256_hex(body), "",
                          "the address of the code-hosting service"};
  const std::string places = "LUMARET_MODEL_MANIFEST names one, or manifest.json in the models directory " + models.string();
  auto absent = ensure_model(by_hand);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(),
            "face_detection_yunet_2023mar.onnx cannot be installed: this build lacks the address of the code-hosting "
            "service; copy the file into the models directory by hand, or give an address in a manifest (" +
                places + ")");
  write_file(file(by_hand), "junk");
  auto damaged = ensure_model(by_hand);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), absent.error().message());
  EXPECT_EQ(damaged.error().root(), fmt::format("replacing {}, whose SHA-256 {} is not the expected {}",
                                                file(by_hand).string(), sha256_hex("junk"), sha256_hex(body)));
  write_file(file(by_hand), body);
  auto copied = ensure_model(by_hand);
  ASSERT_TRUE(copied) << copied.error().describe();
  EXPECT_EQ(*copied, file(by_hand));

  // Installed through a manifest that is gone since.
  write_file(file(settings::parts()), body);
  auto unverifiable = ensure_model(settings::parts());
  ASSERT_FALSE(unverifiable);
  EXPECT_EQ(unverifiable.error().message(),
            "selfie_multiclass_256x256.onnx is in the models directory but cannot be verified: this build lacks a "
            "SHA-256 digest for it; restore the manifest it was installed with (" +
                places + ")");
  EXPECT_EQ(read_file(file(settings::parts())), body);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, PartsPrepareAnswersTheRefusalAndGoesOn) {
  test::PipeDriver helper(test::program_path("lumaret-ai-helper"), {{"LUMARET_MODELS", models.string()}});
  const std::string refusal =
      "err selfie_multiclass_256x256.onnx cannot be installed: this build lacks a SHA-256 digest and the address of "
      "the vendor model update server; a manifest gives them (LUMARET_MODEL_MANIFEST names one, or manifest.json in "
      "the models directory " +
      models.string() + "), and verifies a copy put there by hand (docs/models.md)";
  helper.send("parts-prepare");
  EXPECT_EQ(helper.read_line(), refusal);
  helper.send("  parts-prepare  ");
  EXPECT_EQ(helper.read_line(), refusal);
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_FALSE(fs::exists(models));
}

}  // namespace
}  // namespace lumaret::ai
