// "models", "install" and "uninstall": the catalogue as a table, an install
// whose progress a second helper reads from the growing part file, and the
// helper's refusals as one line.
#include <fstream>
#include <functional>
#include <thread>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lumaret-ai/protocol/settings.h"
#include "tests/client/client_support.h"
#include "tests/client/terminal.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;

TEST(ClientCatalogue, ModelsIsATableOfTheTenExtensions) {
  TempDir dir;
  std::filesystem::create_directories(dir / "models");
  std::filesystem::copy_file(sample("face_detection_yunet_2023mar.onnx"), dir / "models/face_detection_yunet_2023mar.onnx");
  const ClientRun run = run_client({"models"}, {{"LUMARET_MODELS", (dir / "models").string()}});
  ASSERT_EQ(run.status, 0) << run.err;
  // Which extensions this build can download by itself, and which need a
  // manifest for their address or digest.
  EXPECT_EQ(run.out,
            "extension     download  installed  removable  source\n"
            "masks          170 MiB  no         no         built-in\n"
            "remove          93 MiB  no         no         built-in\n"
            "parts           16 MiB  no         no         manifest\n"
            "depth           95 MiB  no         no         built-in\n"
            "people          39 MiB  no         no         built-in\n"
            "faces            1 MiB  yes        no         built-in\n"
            "denoise         58 MiB  no         no         built-in\n"
            "remove-hq      563 MiB  no         yes        manifest\n"
            "expand        2615 MiB  no         yes        manifest\n"
            "expand-text    697 MiB  no         yes        manifest\n"
            "\n"
            "source: built-in = this build knows where to download it and its digest; manifest = a\n"
            "manifest gives them, or must: this build does not know them (LUMARET_MODEL_MANIFEST or\n"
            "manifest.json in the models directory, docs/models.md), or the files are copied in by hand.\n");
}

TEST(ClientCatalogue, InstallShowsTheDownloadGrowingAndUninstallRemoves) {
  TempDir dir;
  // Three MiB standing in for the parts model (the manifest gives their
  // digest). The helper writes whole MiB pieces to its part file; the
  // download stops after 2.5 MiB until the test has seen the bar show them.
  std::string model(3 << 20, '\0');
  for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>((i * 2654435761u) >> 13);
  HttpsServer server;
  server.serve_gated("/parts.onnx", model, (5 << 20) / 2);
  const auto manifest =
      server.write_manifest({{"selfie_multiclass_256x256.onnx", {server.url("/parts.onnx"), sha256_hex(model)}}});
  // At a terminal 60 columns wide, the bar shows the part file growing.
  Terminal terminal(60);
  PipeDriver client("/bin/sh",
                    {{"LUMARET_MODELS", (dir / "models").string()}, {"LUMARET_MODEL_MANIFEST", manifest.string()}},
                    std::chrono::seconds(120), terminal.command(program_path("lumaret"), {"install", "parts"}));
  client.close_input();
  // 2 MiB of the catalogue's 16 is 12 %.
  EXPECT_TRUE(terminal.wait_for("12% 2.0 MiB of 16.0 MiB")) << terminal.text();
  server.release("/parts.onnx");
  EXPECT_EQ(client.read_line(), "parts is installed");
  EXPECT_EQ(client.wait(), 0) << terminal.text();
  const std::string drawn = terminal.finish();
  const auto shown = frames(drawn);
  ASSERT_FALSE(shown.empty());
  for (const auto& frame : shown) EXPECT_LE(columns_of(frame), 59) << frame;
  EXPECT_THAT(shown.front(), testing::StartsWith("installing parts ["));
  // Done means full, and the line ends.
  EXPECT_THAT(shown.back(), testing::EndsWith("100% 16.0 MiB of 16.0 MiB"));
  EXPECT_THAT(drawn, testing::EndsWith("\n"));
  EXPECT_EQ(read_file(dir / "models/selfie_multiclass_256x256.onnx"), model);
  EXPECT_EQ(server.count("/parts.onnx"), 1u);

  const std::map<std::string, std::string> env{{"LUMARET_MODELS", (dir / "models").string()},
                                                {"LUMARET_MODEL_MANIFEST", manifest.string()}};
  const ClientRun again = run_client({"install", "parts"}, env);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(server.count("/parts.onnx"), 1u);  // verified in place, not fetched again

  const ClientRun kept = run_client({"uninstall", "faces"}, env);
  EXPECT_EQ(kept.status, 1);
  EXPECT_THAT(kept.err, testing::EndsWith("lumaret uninstall: `faces` is not an extension one removes\n"));
  // A removable extension that is not there is not "removed".
  const ClientRun absent = run_client({"uninstall", "expand"}, env);
  EXPECT_EQ(absent.status, 0) << absent.err;
  EXPECT_EQ(absent.out, "expand is not installed; nothing to remove\n");
  // An unknown name is a wrong command line; the valid ones are listed.
  const ClientRun unknown = run_client({"install", "Faces"}, env);
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err,
            "lumaret install: unknown extension `Faces`; the extensions are masks, remove, parts, depth, people, "
            "faces, denoise, remove-hq, expand, expand-text (see lumaret install --help)\n");
}

// The helper's reply only says that the download failed; the client shows
// why, from the helper's log, under it, and the way on where there is one.
TEST(ClientCatalogue, AFailedDownloadSaysWhy) {
  TempDir dir;
  const auto models = dir / "models";
  HttpsServer server;
  server.fail("/gone.onnx", 404);
  server.fail("/refused.onnx", 403);
  const std::string body = "not the model";
  server.serve("/wrong.onnx", body);
  const std::string big(3 << 20, 'm');
  server.serve_gated("/stops.onnx", big, 1000000);
  SilentServer silent;
  const std::string expected_digest(64, '0');
  const std::string part = (models / "face_detection_yunet_2023mar.part").string();
  const std::string by_hand = fmt::format(
      "copy the model files into the models directory ({}), or name a mirror in a\n"
      "  manifest (LUMARET_MODEL_MANIFEST, or manifest.json in the models directory); see docs/models.md\n",
      models.string());
  struct Case {
    const char* name;
    std::string path;
    std::string cause;
    std::string way_on;  // the lines under the cause
    std::function<void()> seed = [] {};
  } cases[] = {
      {"not found", "/gone.onnx", "download of " + server.url("/gone.onnx") + " failed: HTTP 404",
       "  the server does not have this file: " + by_hand},
      {"refused", "/refused.onnx", "download of " + server.url("/refused.onnx") + " failed: HTTP 403",
       "  the server refused this file: " + by_hand},
      {"wrong digest", "/wrong.onnx",
       "download of " + server.url("/wrong.onnx") + " failed: SHA-256 " + sha256_hex(body) +
           " does not match the expected " + expected_digest,
       ""},
      // A host that takes the connection and never answers is as good as none.
      {"never connects", "", "download of " + silent.url("/x") + " failed: could not connect within 2 s",
       "  no network: " + by_hand},
      {"no part file", "/wrong.onnx", "creating " + part + ": Is a directory", "",
       [&] { std::filesystem::create_directories(part); }},
      {"stalled after 1 MB", "/stops.onnx",
       "download of " + server.url("/stops.onnx") + " failed: nothing arrived for 2 s; 1000000 bytes had arrived", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(models);
    std::filesystem::create_directories(models);
    c.seed();
    const std::string url = c.path.empty() ? silent.url("/x") : server.url(c.path);
    const auto manifest = server.write_manifest({{"face_detection_yunet_2023mar.onnx", {url, expected_digest}}});
    const ClientRun run = run_client({"install", "faces"}, {{"LUMARET_MODELS", models.string()},
                                                            {"LUMARET_MODEL_MANIFEST", manifest.string()},
                                                            {"LUMARET_TEST_STALL_SECONDS", "2"},
                                                            {"LUMARET_TEST_CONNECT_SECONDS", "2"},
                                                            {"LUMARET_LOG", ""}});
    EXPECT_EQ(run.status, 1);
    // The wire text stays; the cause follows on its own line. The network
    // was there, so no advice about working without one.
    EXPECT_EQ(run.err,
              "lumaret install: face_detection_yunet_2023mar.onnx: download\n  cause: " + c.cause + "\n" + c.way_on);
    EXPECT_EQ(run.out, "");
  }
  // What arrived before the stall (the last case) stays in the part file.
  EXPECT_EQ(std::filesystem::file_size(part), 1000000u);
}

// A models directory the user cannot write: the part file's cause, and what
// to do. Root writes anywhere, so as root the client runs as nobody.
TEST(ClientCatalogue, AModelsDirectoryThatCannotBeWrittenIsSaid) {
  TempDir dir;
  const auto models = dir / "models";
  std::filesystem::create_directories(models);
  const bool root = ::geteuid() == 0;
  if (root && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv";
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
  std::filesystem::permissions(models, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                           std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  const std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  std::vector<std::string> args = {program_path("lumaret"), "install", "faces"};
  if (root) {
    // nobody must reach the build and a temporary folder for the helper's log.
    std::vector<std::string> probe = as_nobody;
    probe.insert(probe.end(), {"/bin/sh", "-c", "test -x \"$0\" && test -w \"${TMPDIR:-/tmp}\"", args[0]});
    PipeDriver can("/usr/bin/setpriv", {}, std::chrono::seconds(30), probe);
    if (can.wait() != 0) GTEST_SKIP() << "running as root, and nobody cannot run the build here";
    args.insert(args.begin(), as_nobody.begin(), as_nobody.end());
  }
  PipeDriver client(root ? "/usr/bin/setpriv" : args[0],
                    {{"LUMARET_MODELS", models.string()}, {"LUMARET_MODEL_MANIFEST", ""}, {"LUMARET_LOG", ""},
                     {"HTTPS_PROXY", "http://127.0.0.1:1"}},
                    std::chrono::seconds(60), root ? args : std::vector<std::string>(args.begin() + 1, args.end()));
  client.close_input();
  while (client.read_line()) {
  }
  EXPECT_EQ(client.wait(), 1);
  const std::string part = (models / "face_detection_yunet_2023mar.part").string();
  EXPECT_EQ(client.stderr_text(),
            "lumaret install: face_detection_yunet_2023mar.onnx: download\n"
            "  cause: creating " + part + ": Permission denied\n"
            "  the models directory (" + models.string() + ") cannot be written: make it writable, or name another\n"
            "  in LUMARET_MODELS\n");
  std::filesystem::permissions(models, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace lumaret::test

namespace lumaret::test {
namespace {

// With a fresh HOME and no LUMARET_MODELS, models live where Linux keeps an
// application's data; nothing is made under ~/Library.
TEST(ClientCatalogue, ModelsLiveInTheXdgDataDirectory) {
  TempDir dir;
  const auto home = dir / "home";
  const std::string detector = "face_detection_yunet_2023mar.onnx";
  struct Case {
    const char* name;
    std::string xdg_data_home;  // empty = unset
    std::filesystem::path models;
  } cases[] = {
      {"XDG_DATA_HOME unset", "", home / ".local/share/lumaret/models"},
      {"XDG_DATA_HOME set", (dir / "data").string(), dir / "data/lumaret/models"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(c.models);
    std::filesystem::copy_file(sample(detector), c.models / detector, std::filesystem::copy_options::overwrite_existing);
    const std::map<std::string, std::string> env{{"HOME", home.string()},
                                                 {"XDG_DATA_HOME", c.xdg_data_home},
                                                 {"LUMARET_MODELS", ""},
                                                 {"LUMARET_MODEL_MANIFEST", ""}};
    const ClientRun installed = run_client({"install", "faces"}, env);
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.out, "faces is installed\n");  // the seeded copy verified in place
    const ClientRun help = run_client({"--help"}, env);
    EXPECT_THAT(help.out, HasSubstr("\n  " + c.models.string() + "\n"));
    std::filesystem::remove(c.models / detector);
  }
  EXPECT_FALSE(std::filesystem::exists(home / "Library"));
}

// A model installed through a manifest stays usable once the variable is
// gone, when the manifest is kept in the models directory.
TEST(ClientCatalogue, AManifestInTheModelsDirectoryIsRead) {
  TempDir dir;
  const auto models = dir / "models";
  std::filesystem::create_directories(models);
  std::filesystem::copy_file(fixture("parts_5.onnx"), models / "selfie_multiclass_256x256.onnx");
  const std::map<std::string, std::string> env{{"LUMARET_MODELS", models.string()}, {"LUMARET_MODEL_MANIFEST", ""}};
  // This build knows no digest for the parts model.
  const ClientRun refused = run_client({"install", "parts"}, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("is in the models directory but cannot be verified"));
  std::ofstream(models / "manifest.json")
      << fmt::format(R"({{"files":{{"selfie_multiclass_256x256.onnx":{{"url":"https://127.0.0.1:9/p","sha256":"{}"}}}}}})",
                     file_sha256(models / "selfie_multiclass_256x256.onnx"));
  const ClientRun installed = run_client({"install", "parts"}, env);
  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, "parts is installed\n");
}

}  // namespace
}  // namespace lumaret::test

namespace lumaret::test {
namespace {

namespace fs = std::filesystem;

// What the helper's wire calls installed (the files exist) is not what the
// user is told: a copy is verified, damaged (with both digests) or cannot be
// verified (and which manifest to bring back). A broken manifest fails only
// what it would supply; a relative LUMARET_MODEL_MANIFEST is where the user is.
TEST(ClientCatalogue, WhatIsInPlaceIsToldAsItIs) {
  TempDir dir;
  const fs::path models = dir / "models";
  const fs::path site = dir / "site";
  const std::string photo = sample("skimage_astronaut.png");
  const std::string junk = "twenty bytes of junk";
  ASSERT_EQ(junk.size(), 20u);
  const fs::path sface = models / "face_recognition_sface_2021dec.onnx";
  // The parts model: no digest is built in for it.
  const fs::path parts = models / "selfie_multiclass_256x256.onnx";
  const fs::path in_folder = models / "manifest.json";
  const std::string parts_bytes = "parts, installed through a manifest";
  const std::string places = "LUMARET_MODEL_MANIFEST names one, or manifest.json in the models directory " + models.string();
  const std::string damaged_note = fmt::format("{} fails its digest: SHA-256 {}, expected {}", sface.string(),
                                               sha256_hex(junk), ai::settings::sface().sha256);
  const std::string unverified_note =
      parts.string() + " cannot be verified: this build lacks a SHA-256 digest for it; restore the manifest it was "
                       "installed with (" + places + ")";
  const std::string parse_error = "model manifest " + in_folder.string() + ": not JSON: parse error at line 1";

  const std::string parts_model(70000, 'p');
  HttpsServer server;
  server.serve("/parts.onnx", parts_model);
  fs::create_directories(site);
  server.write_manifest({{"selfie_multiclass_256x256.onnx", {server.url("/parts.onnx"), sha256_hex(parts_model)}}}, {},
                        site / "site-manifest.json");

  const auto detector = [&] { fs::copy_file(sample("face_detection_yunet_2023mar.onnx"), models / "face_detection_yunet_2023mar.onnx"); };
  struct Case {
    const char* name;
    std::function<void()> seed;
    std::vector<std::string> args;
    std::string manifest;  // LUMARET_MODEL_MANIFEST; empty = unset
    int status;
    std::vector<std::string> out;  // lines or parts of lines that must be there
    std::vector<std::string> err;  // the same; the first is where it starts
  } cases[] = {
      {"junk model file: the table", [&] { write_file(sface, junk); }, {"models"}, "", 0,
       {"people          39 MiB  damaged    no         built-in\n",
        "\npeople: " + damaged_note + "; its next use downloads it again (lumaret install people)\n"},
       {}},
      {"junk model file: people",
       [&] {
         detector();
         write_file(sface, junk);
       },
       {"people", photo, photo}, "", 1, {},
       {"lumaret people: face_recognition_sface_2021dec.onnx: download\n", "\n  the copy in place: " + damaged_note + "\n"}},
      {"installed through a manifest",
       [&] {
         write_file(parts, parts_bytes);
         write_file(in_folder, fmt::format(R"({{"files": {{"selfie_multiclass_256x256.onnx": {{"url": "https://127.0.0.1:9/d", "sha256": "{}"}}}}}})",
                                           sha256_hex(parts_bytes)));
       },
       {"models"}, "", 0, {"parts           16 MiB  yes        no         manifest\n"}, {}},
      {"the manifest gone: the table", [&] { write_file(parts, parts_bytes); }, {"models"}, "", 0,
       {"parts           16 MiB  unverified no         manifest\n", "\nparts: " + unverified_note + "\n"}, {}},
      {"the manifest gone: parts", [&] { write_file(parts, parts_bytes); }, {"parts", photo, "parts.png"}, "", 1, {},
       {"lumaret parts: selfie_multiclass_256x256.onnx is in the models directory but cannot be verified: this build "
        "lacks a SHA-256 digest for it; restore the manifest it was installed with (" + places + ")\n"}},
      {"a broken manifest beside a built-in model: faces",
       [&] {
         detector();
         write_file(in_folder, "{\"files\": ");
       },
       {"faces", photo, "faces.png"}, "", 0, {"1 face in " + photo}, {}},
      // The table shows what could be read, and the manifest's fault follows.
      {"a broken manifest: the table",
       [&] {
         detector();
         write_file(in_folder, "{\"files\": ");
       },
       {"models"}, "", 1, {"faces            1 MiB  yes        no         built-in\n"}, {"lumaret models: " + parse_error}},
      // A manifest entry replaces the built-in record.
      {"a manifest entry for a built-in file",
       [&] {
         write_file(in_folder, R"({"files": {"depth_anything_v2_small.onnx": {"url": "https://127.0.0.1:9/d", "sha256": ")" +
                                   std::string(64, 'a') + "\"}}}");
       },
       {"models"}, "", 0,
       {"depth           95 MiB  no         no         manifest\n", "faces            1 MiB  no         no         built-in\n"},
       {}},
      {"a models directory that is a file",
       [&] {
         fs::remove_all(models);
         write_file(models, "not a folder");
       },
       {"models"}, "", 1, {}, {"lumaret models: models directory " + models.string() + ": Not a directory\n"}},
      {"a broken manifest: what it would supply", [&] { write_file(in_folder, "{\"files\": "); }, {"install", "parts"},
       "", 1, {}, {"lumaret install: " + parse_error}},
      {"a relative LUMARET_MODEL_MANIFEST", [] {}, {"install", "parts"}, "site-manifest.json", 0,
       {"parts is installed\n"}, {}},
      {"a relative LUMARET_MODEL_MANIFEST that is not there", [] {}, {"install", "parts"}, "absent.json", 1, {},
       {"lumaret install: model manifest " + (site / "absent.json").string() + ": No such file or directory\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models);
    fs::create_directories(models);
    c.seed();
    // No network but the test's server: a built-in address goes nowhere.
    const ClientRun run = run_client(c.args,
                                     {{"LUMARET_MODELS", models.string()},
                                      {"LUMARET_MODEL_MANIFEST", c.manifest},
                                      {"LUMARET_LOG", ""},
                                      {"HTTPS_PROXY", "http://127.0.0.1:1"},
                                      {"NO_PROXY", "127.0.0.1"}},
                                     site);
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const auto& part : c.out) EXPECT_THAT(run.out, HasSubstr(part));
    for (const auto& part : c.err) EXPECT_THAT(run.err, HasSubstr(part));
    if (!c.err.empty()) {
      EXPECT_THAT(run.err, testing::StartsWith(c.err.front()));
    }
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
    }
  }
}

}  // namespace
}  // namespace lumaret::test
