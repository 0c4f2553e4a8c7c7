// A helper program run as a child process over pipes, the way the editor runs
// it: request lines and payloads to its standard input, reply lines, step
// lines and payloads from its standard output. Its standard error is ours, so
// LUMARET_LOG works through the client.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "lumaret-core/result.h"

namespace lumaret::client {

// The words of an "ok" reply line after "ok".
using Words = std::vector<std::string>;

class Helper {
 public:
  // Starts `program` from the directory the client itself was started from
  // (build/bin), with the client's environment. The child gets its own
  // process group, so Ctrl-C at the terminal reaches only the client, which
  // then asks the helper to stop the way the editor does.
  //
  // With `keep_log`, and LUMARET_LOG not set by the user, the helper logs
  // its warnings into a file of ours instead of our standard error, so that
  // a failure can show its cause (helper_cause) without a log on screen.
  static Result<Helper> start(std::string_view program, bool keep_log = false);

  Helper(Helper&& other) noexcept;
  Helper& operator=(Helper&&) = delete;
  Helper(const Helper&) = delete;
  // Closes the helper's input and waits for it to end; kills it first when
  // `abandon` was called.
  ~Helper();

  Status send(std::string_view line);  // the line and a newline
  Status write(std::span<const std::uint8_t> bytes);
  Status write_floats(std::span<const float> values);

  // The next line without its newline. While nothing arrives, `idle` (when
  // set) is called about every 100 ms; an error it returns ends the wait.
  Result<std::string> read_line();
  Status read_exact(std::span<std::uint8_t> bytes);
  Result<std::vector<float>> read_floats(std::size_t count);

  // Reads one reply of either helper: step lines (the AI helper's, before a
  // cancellable run's reply) go to `on_step`, then "ok ..." gives its words
  // and "err {}" gives an error with the message.
  Result<Words> reply(const std::function<void(std::uint64_t, std::uint64_t)>& on_step = {});

  // Kill the helper instead of waiting for it at destruction.
  void abandon() { abandoned_ = true; }

  std::function<Status()> idle;
  pid_t pid() const { return pid_; }
  const std::string& name() const { return name_; }

 private:
  Helper(std::string name, pid_t pid, int in, int out, int log)
      : name_(std::move(name)), pid_(pid), in_(in), out_(out), log_(log) {}
  Result<bool> fill();
  Error ended() const;
  void keep_cause() const;

  std::string name_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int log_ = -1;
  bool abandoned_ = false;
  std::string buffer_;
};

// The last warning or error a helper logged before its latest `err` reply
// (see Helper::start's keep_log): "download of https://… failed: HTTP 404".
// Empty when there was none.
std::string helper_cause();

// The message of the last warning or error record in a helper's log text.
std::string last_cause(std::string_view log);

// The directory of the running client's executable.
std::string program_dir();

// Parses a decimal unsigned number, the whole text.
Result<std::uint64_t> number(std::string_view text);

}  // namespace lumaret::client
