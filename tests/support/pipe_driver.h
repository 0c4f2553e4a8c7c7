// Drives a built program over pipes the way the editor does: request lines
// and payloads in, reply lines, step lines and payloads out. Every read has a
// deadline so a broken program fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumaret::test {

class PipeDriver {
 public:
  // Starts `program` with `args`, the current environment plus `env` (an
  // empty value removes the variable).
  explicit PipeDriver(const std::string& program, const std::map<std::string, std::string>& env = {},
                      std::chrono::milliseconds deadline = std::chrono::seconds(60),
                      const std::vector<std::string>& args = {});
  ~PipeDriver();
  PipeDriver(const PipeDriver&) = delete;
  PipeDriver& operator=(const PipeDriver&) = delete;

  void write(std::string_view bytes);
  void write(std::span<const std::uint8_t> bytes);
  void write_floats(std::span<const float> values);
  // Writes `line` and a newline.
  void send(std::string_view line) { write(std::string(line) + "\n"); }

  // The next line without its newline; nullopt at end of output.
  std::optional<std::string> read_line();
  // Exactly `count` bytes; fewer only at end of output.
  std::vector<std::uint8_t> read_bytes(std::size_t count);
  // Fills `out` (memory the caller reuses, as an editor reading replies
  // would); returns how many bytes came before the end of output.
  std::size_t read_into(std::span<std::uint8_t> out);
  std::vector<float> read_floats(std::size_t count);

  // Closes the program's standard input.
  void close_input();
  // Closes input, waits for the exit status; also collects standard error.
  int wait();
  const std::string& stderr_text() const { return stderr_; }
  int pid() const { return pid_; }

 private:
  bool fill();

  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::chrono::milliseconds deadline_;
  std::string buffer_;
  std::string stderr_;
  std::optional<int> status_;
};

// The path of a built program in build/bin.
std::string program_path(const std::string& name);

}  // namespace lumaret::test
