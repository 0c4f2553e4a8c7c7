#include "lumaret-mcp/editor.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

extern char** environ;

namespace lumaret::mcp {
namespace {

using Clock = std::chrono::steady_clock;

// Replies are read through a buffer of this size.
constexpr std::size_t reply_buffer_size = 8192;

std::optional<Fd> try_connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (!fd || ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
  for (bool retried = false;; retried = true) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    // An interrupted connect goes on by itself; asking again tells how it went.
    if (retried && errno == EISCONN) return fd;
    if (errno != EINTR && !(retried && errno == EALREADY)) return std::nullopt;
  }
}

// Runs the launcher and waits for it; its outcome does not matter, as a
// failed launch shows as an editor that never listens. Standard output
// carries only responses, so the launcher's output goes to standard error,
// and it gets no standard input that it could take requests from.
void run_launcher(const std::vector<std::string>& command) {
  if (command.empty()) return;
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
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Writes without blocking and waits only while the socket is full, so an
// editor that stops reading cannot hold the bridge past `deadline`.
bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
    if (put >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30))) < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

EditorOptions EditorOptions::from_environment() {
  EditorOptions options;
  if (const char* socket = std::getenv("LUMARET_ASSISTANT_SOCKET")) {
    options.socket_path = socket;
  } else {
    const char* home = std::getenv("HOME");
    options.socket_path =
        (std::filesystem::path(home ? home : "") / "Library/Application Support/Lumaret/assistant.sock").string();
  }
  return options;
}

Connection::Connection(Fd socket, Fd writer, std::size_t max_reply)
    : socket_(std::move(socket)), writer_(std::move(writer)), reader_(socket_.get(), reply_buffer_size, max_reply) {}

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(const EditorOptions& options) {
  auto socket = try_connect(options.socket_path);
  if (!socket) {
    run_launcher(options.launcher);
    const auto launched = Clock::now();
    for (;;) {
      socket = try_connect(options.socket_path);
      if (socket) break;
      if (Clock::now() - launched > options.launch_wait) return std::unexpected(std::string(editor_not_running));
      std::this_thread::sleep_for(options.retry_interval);
    }
  }
  Fd writer(::fcntl(socket->get(), F_DUPFD_CLOEXEC, 0));
  if (!writer) return std::unexpected(std::string(std::strerror(errno)));
  return std::unique_ptr<Connection>(new Connection(std::move(*socket), std::move(writer), options.max_reply));
}

std::optional<std::string> Connection::exchange(std::string_view request, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  if (!send_all(writer_.get(), request, deadline)) return std::nullopt;
  std::string reply;
  if (reader_.read_line(reply, deadline) != LineReader::Outcome::line) return std::nullopt;
  return reply;
}

}  // namespace lumaret::mcp
