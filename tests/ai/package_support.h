// Shared by the tests of the requests of packaged models: the segmentation
// and denoiser packages served by a local HTTPS server, named in a manifest,
// and a helper started on an empty models directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/https_server.h"
#include "tests/support/pipe_driver.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {

class PackageRequests : public testing::Test {
 protected:
  PipeDriver helper() {
    return PipeDriver(program_path("lumaret-ai-helper"),
                      {{"LUMARET_MODELS", models.string()}, {"LUMARET_MODEL_MANIFEST", manifest.string()},
                       // An empty value removes the variable: Core ML is tried first.
                       {"LUMARET_LOG", "warn"}, {"LUMARET_RAWDENOISE_CPU", ""}});
  }
  const std::string sam = read_file(LUMARET_FIXTURES_DIR "/packages/mask-object-sam21-small.dtmodel");
  const std::string denoise = read_file(LUMARET_FIXTURES_DIR "/packages/rawdenoise-nind.dtmodel");
  TempDir temp;
  std::filesystem::path models = temp / "models";
  HttpsServer server;
  std::filesystem::path manifest = server.write_manifest({}, {{"mask-object-sam21-small", {server.url("/sam"), sha256_hex(sam)}},
                                                 {"rawdenoise-nind", {server.url("/denoise"), sha256_hex(denoise)}}});
};

}  // namespace lumaret::test
