// Shared by the Core ML wrapper, remover and inpainting tests: the generated
// removal fixtures and their local server.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "tests/support/temp_env.h"

namespace lumaret::test {

inline std::filesystem::path removal_fixture(const std::string& name) {
  return std::filesystem::path(LUMARET_FIXTURES_DIR) / "removal" / name;
}

}  // namespace lumaret::test

#include <iterator>

#include "tests/support/https_server.h"

namespace lumaret::test {

// Serves a generated fixture under its published file name and returns the
// manifest entry that points there.
inline HttpsServer::Entry serve_fixture(HttpsServer& server, const std::string& fixture, const std::string& name) {
  const auto bytes = read_file(removal_fixture(fixture));
  server.serve("/" + name, bytes);
  return {server.url("/" + name), sha256_hex(bytes)};
}

}  // namespace lumaret::test
