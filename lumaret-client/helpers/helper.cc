/*
 * Runs a child process and speaks a line protocol with it over two pipes. `start` builds the
 * pipes, environment and signal state, and the resulting Helper owns the child and its descriptors
 * until destruction. Requests leave through `write`; replies come back through `fill`, which
 * collects bytes in `buffer_`, from which `read_line` and then `read_exact` take their share, so
 * lines and payloads must be read in the order the child sends them. When the child reports an
 * error or ends, the tail of its log is condensed into one process-wide cause that `helper_cause`
 * hands out.
 */
#include "lumaret-client/helpers/helper.h"

#include "lumaret-client/progress.h"
#include "lumaret-core/log.h"
#include "lumaret-core/numbers.h"
#include "lumaret-core/platform/system.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumaret::client {

std::string program_dir() {
  // Without a known executable path the current directory stands in, and `start` then looks for
  // helpers there.
  const auto self = core::platform::executable_path();
  return self ? self->parent_path().string() : std::string(".");
}

Result<std::uint64_t> number(std::string_view text) {
  const auto value = core::parse_digits<std::uint64_t>(text);
  if (!value) return fail("not a number: {}", text);
  return *value;
}

namespace {

// Guards `cause`, which all Helper objects share, whatever thread they run on; the latest failure
// overwrites the earlier one.
std::mutex cause_mutex;
std::string cause;  // see helper_cause

// An unnamed file in the temporary directory for a helper's log.
int log_file() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp && *tmp ? tmp : "/tmp";
  std::string pattern = dir + "/lumaret-log-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  // Unlinked at once: the file lives only as long as a descriptor to it is open, so nothing is
  // left behind even after a crash.
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

}  // namespace

std::string helper_cause() {
  std::lock_guard lock(cause_mutex);
  return cause;
}

std::string last_cause(std::string_view log) {
  // Overwritten by each match, so the last one in the log wins. A line holding "] [warning] slow
  // disk" yields "slow disk".
  std::string_view found;
  while (!log.empty()) {
    const auto newline = log.find('\n');
    const std::string_view line = log.substr(0, newline);
    log = newline == std::string_view::npos ? std::string_view() : log.substr(newline + 1);
    for (std::string_view level : {"] [warning] ", "] [error] ", "] [critical] "})
      if (const auto at = line.find(level); at != std::string_view::npos) found = line.substr(at + level.size());
    // A helper's fatal error, printed on its way out.
    if (line.starts_with("Error: ")) found = line.substr(7);
  }
  return std::string(found);
}

void Helper::keep_cause() const {
  if (log_ < 0) return;
  std::string text;
  char chunk[8192];
  for (off_t at = 0;;) {
    // Reads at an explicit offset because the child's standard error shares this open file and its
    // position: moving that position would misplace the child's next log lines.
    const ssize_t got = ::pread(log_, chunk, sizeof chunk, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    at += got;
    // Only the end matters; a chatty helper must not fill our memory.
    if (text.size() > (1u << 20)) text.erase(0, text.size() - (1u << 19));
  }
  std::lock_guard lock(cause_mutex);
  cause = last_cause(text);
}

Result<Helper> Helper::start(std::string_view program, bool keep_log) {
  // A helper that dies must show as a write error, not end the client.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string path = program_dir() + "/" + std::string(program);
  // Checked before any pipe exists, so a missing or non-executable helper fails with nothing to
  // clean up.
  if (::access(path.c_str(), X_OK) != 0)
    return fail(Error(std::strerror(errno)).context(fmt::format("starting {}", path)));
  // The child reads its requests from in[0] and writes its replies to out[1]; this process keeps
  // in[1] and out[0].
  int in[2], out[2];
  if (auto opened = core::platform::open_pipe(in); !opened) return fail(std::move(opened.error()));
  if (auto opened = core::platform::open_pipe(out); !opened) {
    ::close(in[0]);
    ::close(in[1]);
    return fail(std::move(opened.error()));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* user_log = std::getenv("LUMARET_LOG");
  // A value that is no level was told once by the client; the helpers do
  // without it rather than tell it again each.
  const bool bad_log = lumaret::log::setting_problem().has_value();
  const bool user_logs = user_log && *user_log && !bad_log;
  // If no log file can be made, `log` is -1 as well and the helper simply writes to our standard
  // error.
  const int log = keep_log && !user_logs ? log_file() : -1;
  std::vector<std::string> variables;
  std::vector<char*> env;
  // The inherited LUMARET_LOG is dropped when its value is unusable or when our own is added
  // below, so that the child never sees two.
  for (char** e = environ; *e; ++e)
    if ((log < 0 && !bad_log) || !std::string_view(*e).starts_with("LUMARET_LOG=")) env.push_back(*e);
  if (log >= 0) {
    posix_spawn_file_actions_adddup2(&actions, log, 2);
    variables.push_back("LUMARET_LOG=warn");
    // The pointer leads into `variables`, which must neither grow nor go away before the spawn.
    env.push_back(variables.back().data());
  }
  env.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 means a new group whose id is the child's own pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  // The helper must not inherit our ignored SIGPIPE and SIGXFSZ or a
  // blocked SIGINT: it runs as the editor runs it.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The group and the signal set above take effect only through these flags.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  std::string argv0 = path;
  char* argv[] = {argv0.data(), nullptr};
  pid_t pid = -1;
  begin_child_start();
  // posix_spawn returns its error number instead of setting errno, hence strerror(spawned) below.
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, env.data());
  if (spawned == 0) track_child(pid, true);
  end_child_start();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  // The child's pipe ends are closed here by now, whether it started or not; while we held out[1],
  // its exit would never show as end of file on out[0].
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    if (log >= 0) ::close(log);
    return fail(Error(std::strerror(spawned)).context(fmt::format("starting {}", path)));
  }
  // Pictures go in megabytes; a larger pipe means fewer wake-ups.
  (void)core::platform::set_pipe_size(in[1], 1 << 20);
  return Helper(std::string(program), pid, in[1], out[0], log);
}

// The source is left with -1 everywhere, so its destructor closes and waits for nothing. Bytes
// already read but not consumed move along in `buffer_`.
Helper::Helper(Helper&& other) noexcept
    : idle(std::move(other.idle)),
      name_(std::move(other.name_)),
      pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      log_(std::exchange(other.log_, -1)),
      abandoned_(other.abandoned_),
      buffer_(std::move(other.buffer_)) {}

Helper::~Helper() {
  // Closing the input comes before the wait: end of file is what tells an idle helper to finish.
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0) {
    if (abandoned_) ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    track_child(pid_, false);
  }
  if (out_ >= 0) ::close(out_);
  if (log_ >= 0) ::close(log_);
}

Error Helper::ended() const {
  keep_cause();
  return Error(fmt::format("{} ended unexpectedly", name_));
}

Status Helper::send(std::string_view line) {
  std::string bytes(line);
  bytes += '\n';
  return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Status Helper::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(in_, bytes.data() + done, bytes.size() - done);
    // A signal can interrupt a write blocked on a full pipe; `idle` then decides whether to go on.
    // Bytes already sent stay counted in `done`.
    if (put < 0 && errno == EINTR) {
      if (idle)
        if (auto go_on = idle(); !go_on) return go_on;
      continue;
    }
    if (put <= 0) return fail(ended());
    done += static_cast<std::size_t>(put);
  }
  return {};
}

Status Helper::write_floats(std::span<const float> values) {
  // The floats go out as they lie in memory, so the byte order has to match the wire's.
  static_assert(std::endian::native == std::endian::little);
  return write(std::span(reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()));
}

// True when bytes were added to `buffer_`, false when the output ended or could not be read, an
// error when polling failed or `idle` ended the wait.
Result<bool> Helper::fill() {
  for (;;) {
    pollfd fd{out_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, 100);
    if (ready < 0 && errno != EINTR) return fail(errno_error().context("waiting for " + name_));
    // A timeout and an interrupting signal are handled alike, so `idle` runs soon after a signal
    // too.
    if (ready <= 0) {
      if (idle)
        if (auto go_on = idle(); !go_on) return std::unexpected(go_on.error());
      continue;
    }
    char chunk[1 << 16];
    const ssize_t got = ::read(out_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

Result<std::string> Helper::read_line() {
  for (;;) {
    if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    // Text after the last newline is not returned as a line: an output that ends there counts as
    // the helper's end.
    if (!*more) return fail(ended());
  }
}

Status Helper::read_exact(std::span<std::uint8_t> bytes) {
  // `fill` may have read past the reply line into the payload. With 100 of 12000 bytes buffered,
  // those 100 are copied first and the other 11900 are read straight into the caller's memory.
  std::size_t done = std::min(bytes.size(), buffer_.size());
  if (done > 0) std::memcpy(bytes.data(), buffer_.data(), done);
  buffer_.erase(0, done);
  while (done < bytes.size()) {
    const ssize_t got = ::read(out_, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return fail(ended());
    done += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::vector<float>> Helper::read_floats(std::size_t count) {
  // The caller takes `count` from the preceding reply; a count beyond what the helper sends would
  // wait for bytes that never come.
  std::vector<float> values(count);
  if (auto read = read_exact(std::span(reinterpret_cast<std::uint8_t*>(values.data()), count * 4)); !read)
    return std::unexpected(read.error());
  return values;
}

Result<Words> Helper::reply(const std::function<void(std::uint64_t, std::uint64_t)>& on_step) {
  for (;;) {
    auto line = read_line();
    if (!line) return std::unexpected(line.error());
    std::string_view text = *line;
    if (text.starts_with("err ")) {
      // The log is read before returning, so `helper_cause` already matches this error when the
      // caller sees it.
      keep_cause();
      return fail("{}", text.substr(4));
    }
    Words words;
    std::size_t start = 0;
    while (start <= text.size()) {
      const auto space = text.find(' ', start);
      const auto end = space == std::string_view::npos ? text.size() : space;
      // Empty words are skipped, so "ok 640  480" with two spaces still gives "640" and "480".
      if (end > start) words.emplace_back(text.substr(start, end - start));
      if (space == std::string_view::npos) break;
      start = space + 1;
    }
    if (words.size() == 3 && words[0] == "step") {
      auto done = number(words[1]);
      auto total = number(words[2]);
      if (done && total && on_step) on_step(*done, *total);
      // "step 3 10" reports (3, 10) and waits for the next line; a step line whose numbers don't
      // parse falls through to the unexpected-reply error.
      if (done && total) continue;
    }
    if (words.empty() || words[0] != "ok") return fail("unexpected reply from {}: {}", name_, text);
    words.erase(words.begin());
    return words;
  }
}

}  // namespace lumaret::client
