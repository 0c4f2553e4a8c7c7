// The link to the running editor: its assistant socket, the launch of the
// editor when nothing listens there, and one exchange of lines at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lumaret-core/fd.h"
#include "lumaret-core/line_reader.h"
#include "lumaret-core/result.h"

namespace lumaret::mcp {

// Given when the editor neither listens nor starts listening after its launch;
// a launch command that failed is named after it.
inline constexpr std::string_view kEditorNotRunning =
    "Corvane Studio is not answering. Open Corvane Studio and turn on "
    "Preferences \u203a General \u203a Let AI assistants use Corvane Studio.";

struct EditorOptions {
  // Where the editor listens.
  std::string socket_path;
  // The command that launches the editor in the background, searched on PATH
  // and run without a shell; empty: nothing is launched and a failed connect
  // is final.
  std::vector<std::string> launcher;
  // Whether a launcher that ended with a failure ends the wait at once
  // (platform/editor_launcher.h); otherwise the wait goes on as after a
  // successful one.
  bool failed_launch_is_final = true;
  // How long to keep trying to connect after the launcher finished.
  std::chrono::milliseconds launch_wait = std::chrono::seconds(40);
  // The pause between two connection attempts while waiting.
  std::chrono::milliseconds retry_interval = std::chrono::milliseconds(300);
  // The longest one exchange (request sent, reply line read) may take. Tool
  // calls such as an export run for minutes before the editor answers, so
  // this is long; it only has to keep a hung editor from holding the host
  // forever.
  std::chrono::milliseconds reply_limit = std::chrono::minutes(10);
  // The longest reply line accepted (line feed excluded). A catalogue of many
  // tools or a long listing stays far below it; a peer that never ends its
  // line is cut off here.
  std::size_t max_reply = std::size_t{16} << 20;
  // The host's end of the bridge's input (not owned; -1: none). Once the host
  // has closed it, a wait for a reply lasts at most a moment longer, and a
  // failed exchange is not tried again: nobody is left to answer.
  int host_input = -1;

  // The defaults, with the socket at assistant_socket(), the launcher from
  // LUMARET_EDITOR_COMMAND when that is set and not empty, else the system's
  // own, and the system's rule for a failed launch
  // (platform/editor_launcher.h).
  static EditorOptions from_environment();
};

// Where the editor listens: LUMARET_ASSISTANT_SOCKET when it is set and not
// empty, used as given, else the system's own place (platform/assistant_socket.h).
std::string assistant_socket();

// LUMARET_EDITOR_COMMAND's words: a program and its arguments separated by
// spaces, taken literally (no shell, no quoting; runs of spaces separate too).
std::vector<std::string> command_words(std::string_view command);

// One connected editor socket: a buffered reader for replies and a duplicate
// descriptor for requests, closed together.
class Connection {
 public:
  // Connects to `options.socket_path`. When that fails, starts the launcher
  // and, while it runs and after it ended, tries again every
  // `retry_interval` (at once after the launcher's end) until `launch_wait`
  // has passed since the launcher ended (or since it started, while it still
  // runs). Fails with `kEditorNotRunning` then (over the last connect
  // failure); at once when there is no launcher, and, with
  // `failed_launch_is_final`, when the launcher cannot be run or ended with a
  // failure (over what became of it). A launcher that failed is named in the
  // message, with what became of it. Fails at once, saying so and launching
  // nothing, when the path is too long for a socket address or names
  // something other than a socket; with the system's text when the
  // descriptor cannot be duplicated. Each step is logged.
  static Result<std::unique_ptr<Connection>> open(const EditorOptions& options);

  // Sends `request` (a whole line, line feed included) and reads one reply
  // line (without its line feed; valid until the next exchange), both within
  // `limit`. Fails, saying why,
  // when sending or reading failed, the time ran out, the host left while
  // the editor was silent, the stream ended before any byte of the reply, or
  // the reply passed `max_reply` bytes; the connection is then unusable. The
  // process must ignore SIGPIPE.
  Result<std::string_view> exchange(std::string_view request, std::chrono::milliseconds limit);

 private:
  Connection(Fd socket, Fd writer, const EditorOptions& options);

  Fd socket_;
  Fd writer_;
  std::size_t max_reply_;
  int host_input_;
  LineReader reader_;
  // The reply being read, and a later slice of it; both keep their capacity.
  std::string reply_, part_;
};

// Whether the writer of `fd` has hung up (a closed pipe or socket); false for
// -1 and for descriptors that never hang up, such as regular files.
bool hung_up(int fd);

}  // namespace lumaret::mcp
