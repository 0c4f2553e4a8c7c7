// Runs the built lumaret client as a process and collects what it wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "lumaret-client/pictures/image.h"
#include "lumaret-client/pictures/picture.h"
#include "tests/support/pipe_driver.h"

namespace lumaret::test {

struct ClientRun {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// From `cwd` when given, as a user who is there.
inline ClientRun run_client(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                            const std::filesystem::path& cwd = {}) {
  std::vector<std::string> words = args;
  std::string program = program_path("lumaret");
  if (!cwd.empty()) {
    words = {"-c", "cd \"$0\" && exec \"$@\"", cwd.string(), program};
    words.insert(words.end(), args.begin(), args.end());
    program = "/bin/sh";
  }
  PipeDriver client(program, env, std::chrono::seconds(300), words);
  client.close_input();
  ClientRun run;
  while (auto line = client.read_line()) run.out += *line + "\n";
  run.status = client.wait();
  run.err = client.stderr_text();
  return run;
}

// Counts the pixels of `image` within `tolerance` of `colour`.
inline std::size_t count_colour(const client::Image& image, client::Rgb colour, int tolerance = 8) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < image.pixels.size(); i += 3)
    count += std::abs(image.pixels[i] - colour.r) <= tolerance && std::abs(image.pixels[i + 1] - colour.g) <= tolerance &&
             std::abs(image.pixels[i + 2] - colour.b) <= tolerance;
  return count;
}

// Real photos, RAW files and the face detector, with their sources beside them.
inline std::string sample(const std::string& name) {
  const std::string data = std::string(LUMARET_SOURCE_DIR) + "/tests/data/";
  return data + (name.ends_with(".dng") ? "raw/" : "faces/") + name;
}

}  // namespace lumaret::test


namespace lumaret::test {

// SHA-256 of a file as 64 lowercase hexadecimal digits.
inline std::string file_sha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

// A models directory seeded with generated model files and packages, and a
// manifest that makes the helper accept them: their digests, with addresses
// never used.
inline std::filesystem::path seed_models(const std::filesystem::path& models, const std::filesystem::path& manifest,
                                         const std::vector<std::filesystem::path>& files,
                                         const std::vector<std::filesystem::path>& packages = {}) {
  std::filesystem::create_directories(models);
  const auto entries = [&](const std::vector<std::filesystem::path>& list, bool package) {
    std::string text;
    for (const auto& file : list) {
      std::filesystem::copy_file(file, models / file.filename(), std::filesystem::copy_options::overwrite_existing);
      if (!text.empty()) text += ",";
      text += fmt::format(R"("{}":{{"url":"https://127.0.0.1:9/{}","sha256":"{}"}})",
                          package ? file.stem().string() : file.filename().string(), file.filename().string(),
                          file_sha256(file));
    }
    return text;
  };
  std::ofstream(manifest) << "{\"files\":{" << entries(files, false) << "},\"packages\":{" << entries(packages, true)
                          << "}}\n";
  return manifest;
}

inline std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(LUMARET_FIXTURES_DIR) / name; }

// A copy of the client in the folder `bin` (made), where it looks for its
// helpers: a test puts stand-ins of them beside it. Returns its path.
inline std::filesystem::path client_in(const std::filesystem::path& bin) {
  std::filesystem::create_directories(bin);
  std::error_code linked;
  std::filesystem::create_hard_link(program_path("lumaret"), bin / "lumaret", linked);
  if (linked) std::filesystem::copy_file(program_path("lumaret"), bin / "lumaret");
  return bin / "lumaret";
}

}  // namespace lumaret::test
