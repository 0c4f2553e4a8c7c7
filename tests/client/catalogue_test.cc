// "models", "install" and "uninstall": the catalogue as a table, an install
// whose progress a second helper reads from the growing part file, and the
// helper's refusals as one line.
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client/client_support.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ClientCatalogue, ModelsIsATableOfTheTenExtensions) {
  TempDir dir;
  std::filesystem::create_directories(dir / "models");
  std::filesystem::copy_file(sample("face_detection_yunet_2023mar.onnx"), dir / "models/face_detection_yunet_2023mar.onnx");
  const ClientRun run = run_client({"models"}, {{"LUMARET_MODELS", (dir / "models").string()}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "extension     download  installed  removable\n"
            "masks          170 MiB  no         no\n"
            "remove          93 MiB  no         no\n"
            "parts           16 MiB  no         no\n"
            "depth           95 MiB  no         no\n"
            "people          39 MiB  no         no\n"
            "faces            1 MiB  yes        no\n"
            "denoise         58 MiB  no         no\n"
            "remove-hq      563 MiB  no         yes\n"
            "expand        2615 MiB  no         yes\n"
            "expand-text    697 MiB  no         yes\n");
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
  const auto err_file = dir / "err.txt";
  PipeDriver client("/bin/sh",
                    {{"LUMARET_MODELS", (dir / "models").string()}, {"LUMARET_MODEL_MANIFEST", manifest.string()}},
                    std::chrono::seconds(120),
                    {"-c", "exec \"$0\" \"$@\" 2>\"" + err_file.string() + "\"", program_path("lumaret"), "install",
                     "parts"});
  client.close_input();
  // A line per tenth when standard error is not a terminal: 2 MiB of the
  // catalogue's 16 is the first tenth.
  for (int i = 0; i < 600 && read_file(err_file).find("12%") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_THAT(read_file(err_file), HasSubstr("installing parts  12% 2.0 MiB of 16.0 MiB\n"));
  server.release("/parts.onnx");
  EXPECT_EQ(client.read_line(), "parts is installed");
  EXPECT_EQ(client.wait(), 0) << read_file(err_file);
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
  const ClientRun unknown = run_client({"install", "Faces"}, env);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, testing::EndsWith("lumaret install: unknown model `Faces`\n"));
}

TEST(ClientCatalogue, AFailedDownloadIsOneLineAfterTheBar) {
  TempDir dir;
  HttpsServer server;
  server.fail("/gone.onnx", 404);
  const auto manifest =
      server.write_manifest({{"face_detection_yunet_2023mar.onnx", {server.url("/gone.onnx"), std::string(64, '0')}}});
  const ClientRun run = run_client({"install", "faces"}, {{"LUMARET_MODELS", (dir / "models").string()},
                                                          {"LUMARET_MODEL_MANIFEST", manifest.string()}});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, testing::EndsWith("lumaret install: face_detection_yunet_2023mar.onnx: download\n"));
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace lumaret::test
