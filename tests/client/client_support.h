// Runs the built lumaret client as a process and collects what it wrote.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lumaret-client/image.h"
#include "tests/support/pipe_driver.h"

namespace lumaret::test {

struct ClientRun {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

inline ClientRun run_client(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  PipeDriver client(program_path("lumaret"), env, std::chrono::seconds(300), args);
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

inline std::string sample(const std::string& name) { return std::string(LUMARET_SOURCE_DIR) + "/samples/" + name; }

}  // namespace lumaret::test
