#include "tests/support/pipe_driver.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumaret::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

std::string program_path(const std::string& name) { return std::string(LUMARET_BIN_DIR) + "/" + name; }

PipeDriver::PipeDriver(const std::string& program, const std::map<std::string, std::string>& env,
                       std::chrono::milliseconds deadline, const std::vector<std::string>& args)
    : deadline_(deadline) {
  int in[2], out[2], err[2];
  check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0, "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : env) {
    if (value.empty()) merged.erase(key);
    else merged[key] = value;
  }
  std::vector<std::string> entries;
  for (const auto& [key, value] : merged) entries.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  errno = spawned;
  check(spawned == 0, "posix_spawn");
  ::signal(SIGPIPE, SIG_IGN);
}

PipeDriver::~PipeDriver() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
}

void PipeDriver::write(std::string_view bytes) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void PipeDriver::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    check(put > 0, "writing to the program");
    done += static_cast<std::size_t>(put);
  }
}

void PipeDriver::write_floats(std::span<const float> values) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()));
}

bool PipeDriver::fill() {
  pollfd fd{out_, POLLIN, 0};
  const int ready = ::poll(&fd, 1, static_cast<int>(deadline_.count()));
  if (ready == 0) throw std::runtime_error("no output from the program before the deadline");
  char chunk[65536];
  const ssize_t got = ::read(out_, chunk, sizeof chunk);
  if (got <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::optional<std::string> PipeDriver::read_line() {
  for (;;) {
    const auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (!fill()) {
      if (buffer_.empty()) return std::nullopt;
      std::string line = std::move(buffer_);
      buffer_.clear();
      return line;
    }
  }
}

std::vector<std::uint8_t> PipeDriver::read_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  bytes.resize(read_into(bytes));
  return bytes;
}

std::size_t PipeDriver::read_into(std::span<std::uint8_t> out) {
  // What is buffered first, then straight into the caller's memory.
  const std::size_t buffered = std::min(out.size(), buffer_.size());
  if (buffered) std::memcpy(out.data(), buffer_.data(), buffered);
  buffer_.erase(0, buffered);
  std::size_t done = buffered;
  while (done < out.size()) {
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(deadline_.count())) == 0)
      throw std::runtime_error("no output from the program before the deadline");
    const ssize_t got = ::read(out_, out.data() + done, out.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::vector<float> PipeDriver::read_floats(std::size_t count) {
  const auto bytes = read_bytes(count * 4);
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

void PipeDriver::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

int PipeDriver::wait() {
  close_input();
  if (status_) return *status_;
  // Drain standard error so a chatty program cannot block on a full pipe.
  char chunk[4096];
  for (;;) {
    pollfd fd{err_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(deadline_.count())) <= 0) break;
    const ssize_t got = ::read(err_, chunk, sizeof chunk);
    if (got <= 0) break;
    stderr_.append(chunk, static_cast<std::size_t>(got));
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *status_;
}

}  // namespace lumaret::test
