// Shared by the analysis model tests: fixture files, and models directories
// seeded with a fixture model under a real model's name, with a manifest
// giving its digest so the helper accepts it without a download.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/pipe_driver.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(LUMARET_FIXTURES_DIR) / name;
}

inline std::vector<std::uint8_t> read_bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The real face detector's file name, as it lies in tests/data/faces, and a
// 640 × 640 picture with one face in it.
inline const std::string kYunet = "face_detection_yunet_2023mar.onnx";
inline std::vector<std::uint8_t> astronaut() { return read_bytes_of(fixture("skimage_astronaut_640.rgb")); }

// Hands `picture` to `fill(piece, first_pixel)` in pieces of the sizes in
// `split`, as the request loop hands a payload to a sink; returns the bytes
// handed over.
template <class Fill>
std::size_t fill_in_pieces(std::span<const std::uint8_t> picture, std::span<const std::size_t> split, Fill fill) {
  std::size_t at = 0;
  for (std::size_t size : split) {
    fill(picture.subspan(at, size), at / 3);
    at += size;
  }
  return at;
}

// A temporary models directory and manifest, removed at the end of the test.
class SeededModels {
 public:
  SeededModels() {
    std::filesystem::create_directories(dir_ / "models");
    std::ofstream(dir_ / "manifest.json") << manifest_.dump();
  }

  // Copies fixture `source` in as `name` (unless `copy` is false) and lists
  // its digest in the manifest, with an address that refuses at once.
  void add(const std::string& source, const std::string& name, bool copy = true) {
    static const auto digests = nlohmann::json::parse(std::ifstream(fixture("analysis_digests.json")));
    const auto from = source.ends_with(".onnx") && !std::filesystem::exists(fixture(source))
                          ? std::filesystem::path(LUMARET_SOURCE_DIR "/tests/data/faces") / source
                          : fixture(source);
    if (copy) std::filesystem::copy_file(from, dir_ / "models" / name);
    manifest_["files"][name] = {{"url", "https://127.0.0.1:1/x"}, {"sha256", digests.at(source)}};
    std::ofstream(dir_ / "manifest.json") << manifest_.dump();
  }

  std::map<std::string, std::string> env() const {
    return {{"LUMARET_MODELS", (dir_ / "models").string()},
            {"LUMARET_MODEL_MANIFEST", (dir_ / "manifest.json").string()}};
  }
  PipeDriver helper() const { return PipeDriver(program_path("lumaret-ai-helper"), env()); }
  // Where a model `name` is put.
  std::filesystem::path path(const std::string& name) const { return dir_ / "models" / name; }

 private:
  TempDir dir_;
  nlohmann::json manifest_ = {{"files", nlohmann::json::object()}};
};

}  // namespace lumaret::test
