#include "lumaret-client/output.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "lumaret-core/command_line.h"
#include "lumaret-core/fd.h"

namespace lumaret::client {
namespace {

constexpr std::string_view kStdout = "writing standard output";

char prefix[64] = "lumaret";
// The errno of the first failed write to standard output; 0 while none failed.
std::atomic<int> lost{0};
// One writer of standard output at a time: batch lines come from one thread,
// but a summary may follow them.
std::mutex out_mutex;

void keep_first(int code) {
  int none = 0;
  lost.compare_exchange_strong(none, code ? code : EIO);
}

}  // namespace

void claim_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: `fd` itself, as the ones below it are open.
    (void)::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (fd == STDOUT_FILENO) keep_first(EBADF);
  }
}

void set_message_prefix(std::string_view command) {
  const std::string text = fmt::format("lumaret {}", command);
  const std::size_t length = std::min(text.size(), sizeof prefix - 1);
  std::memcpy(prefix, text.data(), length);
  prefix[length] = '\0';
}

const char* message_prefix() { return prefix; }

void print_out(std::string_view text) {
  std::lock_guard lock(out_mutex);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) keep_first(errno);
}

void tell(std::string_view text) {
  const std::string line = fmt::format("{}: {}\n", prefix, text);
  (void)write_all(STDERR_FILENO, line);
}

void print_err(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

Status write_line(std::string_view line) {
  std::lock_guard lock(out_mutex);
  if (std::fflush(stdout) != 0) keep_first(errno);
  std::string bytes(line);
  bytes += '\n';
  // One write, retried past a Ctrl-C's interruption, so no line is half.
  if (auto put = write_all(STDOUT_FILENO, bytes); !put) {
    keep_first(errno);
    return fail(std::move(put.error()).context(std::string(kStdout)));
  }
  return {};
}

Status finish_output() {
  std::lock_guard lock(out_mutex);
  if (std::fflush(stdout) != 0) keep_first(errno);
  if (std::ferror(stdout)) keep_first(EIO);
  // Some file systems report a failed write only when the file is closed.
  if (std::fclose(stdout) != 0) keep_first(errno);
  if (const int code = lost.load()) return fail(Error(std::strerror(code)).context(std::string(kStdout)));
  return {};
}

bool is_output_error(const Error& error) {
  const auto& chain = error.chain();
  return chain.size() >= 2 && chain[1] == kStdout;
}

bool reader_gone(const Error& error) { return is_output_error(error) && lumaret::reader_gone(error.root()); }

}  // namespace lumaret::client
