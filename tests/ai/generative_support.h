// Shared by the tokenizer, text encoder, expand and catalogue tests: the
// generated generative fixtures, and their archives served by a local HTTPS
// server (scratch folders and environment values come from
// tests/support/temp_env.h).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/https_server.h"
#include "tests/support/temp_env.h"

namespace lumaret::test::generative {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(LUMARET_FIXTURES_DIR) / "generative" / name;
}

inline std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The text and expand archives, served and named in a manifest, and an empty
// models folder.
struct ServedArchives {
  HttpsServer server;
  TempDir models;
  std::string text_zip = bytes_of(fixture("sdxl-text-coreml.zip"));
  std::string expand_zip = bytes_of(fixture("sdxl-inpaint-1024-coreml.zip"));
  std::filesystem::path manifest;
  ServedArchives() {
    server.serve("/sdxl-text-coreml.zip", text_zip);
    server.serve("/sdxl-inpaint-1024-coreml.zip", expand_zip);
    manifest = server.write_manifest(
        {{"sdxl-text-coreml.zip", {server.url("/sdxl-text-coreml.zip"), sha256_hex(text_zip)}},
         {"sdxl-inpaint-1024-coreml.zip",
          {server.url("/sdxl-inpaint-1024-coreml.zip"), sha256_hex(expand_zip)}}});
  }
};

}  // namespace lumaret::test::generative
