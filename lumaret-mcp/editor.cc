#include "lumaret-mcp/editor.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "lumaret-core/log.h"
#include "lumaret-mcp/platform/assistant_socket.h"
#include "lumaret-mcp/platform/editor_launcher.h"

extern char** environ;

namespace lumaret::mcp {
namespace {

using Clock = std::chrono::steady_clock;

spdlog::logger& logger() { return log::get("lumaret_mcp::editor"); }

long long milliseconds_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// How often a wait for the editor looks whether the host is still there, and
// how long a reply already on its way may still take once the host is gone.
constexpr auto kHostCheck = std::chrono::milliseconds(200);
constexpr auto kHostGoneGrace = std::chrono::seconds(1);

// How often a running launcher is looked at while the bridge waits for the
// editor.
constexpr auto kLauncherCheck = std::chrono::milliseconds(20);

// Replies are read through a buffer of this size.
constexpr std::size_t kReplyBufferSize = 8192;

// The longest path a socket address holds (its final NUL excluded).
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// Why no editor can ever listen at `path`, if none can: it does not fit in a
// socket address, or something other than a socket is already there. Waiting
// for an editor, or launching one, would not help.
std::optional<Error> unusable_socket_path(const std::string& path) {
  if (path.size() > kMaxSocketPath) {
    return Error(fmt::format("the editor's socket path is too long for a Unix socket ({} bytes, at most {}): {}",
                             path.size(), kMaxSocketPath, path));
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISSOCK(info.st_mode)) return std::nullopt;
  const char* what = S_ISREG(info.st_mode) ? "an ordinary file" : S_ISDIR(info.st_mode) ? "a folder" : "something else";
  return Error(fmt::format("the editor's socket {} is {}, not a socket", path, what));
}

Result<Fd> try_connect(const std::string& path) {
  const auto failed = [&path](Error cause) { return fail(std::move(cause).context(fmt::format("connecting to {}", path))); };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() > kMaxSocketPath) return failed(Error("the path is too long for a socket"));
  std::memcpy(address.sun_path, path.data(), path.size());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (!fd || ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0) return failed(errno_error());
  for (bool retried = false;; retried = true) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    // An interrupted connect goes on by itself; asking again tells how it went.
    if (retried && errno == EISCONN) return fd;
    if (errno != EINTR && !(retried && errno == EALREADY)) return failed(errno_error());
  }
}

// Launchers still running when their wait ended (an editor that runs in the
// foreground, say): reaped at a later launch, so none stays a zombie.
std::vector<pid_t>& lingering() {
  static std::vector<pid_t> pids;
  return pids;
}

// The status of `pid` once it has ended (reaped); nothing while it runs.
std::optional<int> ended(pid_t pid) {
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got == 0) return std::nullopt;
  // Not our child any more (reaped elsewhere): nothing left to wait for.
  if (got < 0) return 0;
  return status;
}

// What became of a launch command that ended.
std::string launch_outcome(int status) {
  if (WIFEXITED(status)) return fmt::format("exited with status {}", WEXITSTATUS(status));
  return fmt::format("ended by signal {}", WTERMSIG(status));
}

// The host sees only the outermost message, so a launch command that failed
// is named there, after the way on.
std::string not_running(const std::vector<std::string>& command, std::string_view failure) {
  if (failure.empty()) return std::string(kEditorNotRunning);
  return fmt::format("{} The launch command `{}` {}.", kEditorNotRunning, fmt::join(command, " "), failure);
}

// Starts the launcher without waiting for it; a failure is the system's
// error number. Standard output carries only responses, so the launcher's
// output goes to standard error, and it gets no standard input that it could
// take requests from.
std::expected<pid_t, int> start_launcher(const std::vector<std::string>& command) {
  std::erase_if(lingering(), [](pid_t pid) { return ended(pid).has_value(); });
  std::vector<char*> argv;
  std::vector<std::string> args = command;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // SIGPIPE is ignored here for the sake of our own writes; the launcher
  // gets the default back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  logger().info("launching the editor: {}", fmt::join(command, " "));
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(spawned);
  return pid;
}

// Writes without blocking and waits only while the socket is full, so an
// editor that stops reading cannot hold the bridge past `deadline`.
Status send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
    if (put >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno_error());
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail("the editor took in no more within the time limit");
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30))) < 0 && errno != EINTR) {
      return fail(errno_error());
    }
  }
  return {};
}

// Why a reply line did not come.
Error reply_failure(const Result<LineReader::Outcome>& outcome, std::size_t max_reply) {
  if (!outcome) return outcome.error();
  switch (*outcome) {
    case LineReader::Outcome::End: return Error("the editor closed the connection");
    case LineReader::Outcome::TooLong: return Error(fmt::format("the reply is longer than {} bytes", max_reply));
    case LineReader::Outcome::TimedOut: return Error("no reply within the time limit");
    case LineReader::Outcome::Line: break;
  }
  return Error("no reply");
}

}  // namespace

std::vector<std::string> command_words(std::string_view command) {
  std::vector<std::string> words;
  for (std::size_t start = 0; start <= command.size();) {
    const auto space = std::min(command.find(' ', start), command.size());
    if (space > start) words.emplace_back(command.substr(start, space - start));
    start = space + 1;
  }
  return words;
}

EditorOptions EditorOptions::from_environment() {
  EditorOptions options;
  const char* command = std::getenv("LUMARET_EDITOR_COMMAND");
  options.launcher = command && *command ? command_words(command) : platform::default_editor_launcher();
  options.failed_launch_is_final = platform::failed_launch_is_final();
  options.socket_path = assistant_socket();
  return options;
}

std::string assistant_socket() {
  // An empty value names no path: it counts as unset.
  if (const char* socket = std::getenv("LUMARET_ASSISTANT_SOCKET"); socket && *socket) return socket;
  return platform::default_assistant_socket();
}

Connection::Connection(Fd socket, Fd writer, const EditorOptions& options)
    : socket_(std::move(socket)),
      writer_(std::move(writer)),
      max_reply_(options.max_reply),
      host_input_(options.host_input),
      reader_(socket_.get(), kReplyBufferSize, options.max_reply) {}

Result<std::unique_ptr<Connection>> Connection::open(const EditorOptions& options) {
  logger().info("connecting to {}", options.socket_path);
  auto socket = try_connect(options.socket_path);
  if (!socket) {
    if (auto unusable = unusable_socket_path(options.socket_path)) {
      logger().warn("{}", unusable->message());
      return fail(std::move(*unusable));
    }
  }
  if (!socket && options.launcher.empty()) {
    logger().warn("no editor listens at {} ({}), and there is no command to start one (LUMARET_EDITOR_COMMAND)",
                  options.socket_path, socket.error().root());
    return fail(std::move(socket.error()).context(std::string(kEditorNotRunning)));
  }
  if (!socket) {
    logger().info("no editor listens at {} ({})", options.socket_path, socket.error().root());
    // What went wrong with the launch command, for the answer; empty while
    // nothing did.
    std::string launch_failure;
    auto launched = start_launcher(options.launcher);
    if (!launched) {
      const char* reason = std::strerror(launched.error());
      Error cannot_run(fmt::format("cannot run {}: {}", options.launcher.front(), reason));
      logger().warn("{}", cannot_run.message());
      launch_failure = fmt::format("cannot be run: {}", reason);
      if (options.failed_launch_is_final)
        return fail(std::move(cannot_run).context(not_running(options.launcher, launch_failure)));
      launched = -1;
    }
    // The launcher is reaped without blocking between connection attempts:
    // one that failed means the editor will not come, one that ended well
    // (having started the editor in the background) starts the wait, and one
    // that still runs may be the editor itself.
    pid_t running = *launched;  // -1 once it has ended
    auto since = Clock::now();
    logger().info("waiting up to {} ms for the editor at {}", options.launch_wait.count(), options.socket_path);
    for (;;) {
      if (running > 0) {
        if (const auto status = ended(running)) {
          running = -1;
          since = Clock::now();
          const std::string outcome = launch_outcome(*status);
          if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
            logger().info("the launch command {}", outcome);
          } else {
            launch_failure = outcome;
            if (options.failed_launch_is_final) {
              logger().warn("the launch command {}: the editor will not come", outcome);
              return fail(Error("the launch command " + outcome).context(not_running(options.launcher, outcome)));
            }
            logger().warn("the launch command {}", outcome);
          }
        }
      }
      socket = try_connect(options.socket_path);
      if (socket) break;
      if (Clock::now() - since > options.launch_wait) {
        if (running > 0) lingering().push_back(running);
        logger().warn("the editor did not listen at {} within {} ms: {}", options.socket_path,
                      options.launch_wait.count(), socket.error().root());
        return fail(std::move(socket.error()).context(not_running(options.launcher, launch_failure)));
      }
      // While the launcher runs, its end is looked for often, so that a
      // failure ends the wait at once and a success is followed by a connect.
      std::this_thread::sleep_for(running > 0 ? std::min(options.retry_interval, kLauncherCheck) : options.retry_interval);
    }
    if (running > 0) {
      logger().info("the launch command still runs");
      lingering().push_back(running);
    }
    logger().info("the editor listens at {} after {} ms", options.socket_path, milliseconds_since(since));
  }
  logger().info("connected to {}", options.socket_path);
  // The wire shows this failure with the system's text alone.
  Fd writer(::fcntl(socket->get(), F_DUPFD_CLOEXEC, 0));
  if (!writer) return fail(errno_error());
  return std::unique_ptr<Connection>(new Connection(std::move(*socket), std::move(writer), options));
}

Result<std::string_view> Connection::exchange(std::string_view request, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  if (auto sent = send_all(writer_.get(), request, deadline); !sent)
    return fail(std::move(sent.error()).context("sending a request to the editor"));
  // The reply is read in short slices, so that between them the host can be
  // seen leaving; a slice ending mid-line keeps what it read.
  reply_.clear();
  bool host_gone = false;
  for (std::string* into = &reply_;; into = &part_) {
    const auto slice = host_gone || host_input_ < 0 ? deadline : std::min(deadline, Clock::now() + kHostCheck);
    auto outcome = reader_.read_line(*into, slice);
    if (into != &reply_) reply_ += part_;
    if (outcome && reply_.size() > max_reply_) outcome = LineReader::Outcome::TooLong;
    if (outcome && *outcome == LineReader::Outcome::TimedOut && Clock::now() < deadline) {
      if (!host_gone && hung_up(host_input_)) {
        host_gone = true;
        deadline = std::min(deadline, Clock::now() + kHostGoneGrace);
      }
      continue;
    }
    if (outcome && *outcome == LineReader::Outcome::End && !reply_.empty()) return std::string_view(reply_);
    if (!outcome || *outcome != LineReader::Outcome::Line) {
      Error failure =
          host_gone ? Error("the host left while the editor was silent") : reply_failure(outcome, max_reply_);
      return fail(std::move(failure).context("reading the editor's reply"));
    }
    return std::string_view(reply_);
  }
}

bool hung_up(int fd) {
  if (fd < 0) return false;
  pollfd watch{fd, 0, 0};
  return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace lumaret::mcp
