#include "lumaret-client/helpers/batch.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include "lumaret-client/output_file.h"
#include "lumaret-client/platform/cpu_share.h"
#include "lumaret-client/progress.h"
#include "lumaret-client/usage.h"
#include "lumaret-core/platform/system.h"

namespace lumaret::client {
namespace {

constexpr unsigned kMaxJobs = 64;
// Inputs read ahead of the oldest unwritten one, per worker: enough to keep
// every worker fed while a slow input holds the output back, and a bound on
// what a long list from standard input keeps in memory.
constexpr std::size_t kAheadPerWorker = 4;


// The paths to work on: the positional words, or lines of standard input read
// only as far as the batch has room for them.
class Inputs {
 public:
  explicit Inputs(const std::vector<std::string>& words) : words_(words), from_stdin_(words == std::vector<std::string>{"-"}) {}
  bool from_stdin() const { return from_stdin_; }
  bool done() const { return done_; }
  std::size_t count() const { return count_; }
  // How many inputs there are: known at once for words, and for standard
  // input once it has ended.
  std::optional<std::size_t> total() const {
    if (!from_stdin_) return words_.size();
    if (done_) return count_;
    return std::nullopt;
  }
  // The next path if one is ready now; reads standard input only when
  // `readable` (poll said so). Empty lines are skipped.
  Result<std::optional<std::string>> next(bool readable);

 private:
  const std::vector<std::string>& words_;
  bool from_stdin_;
  bool done_ = false;
  std::size_t count_ = 0;
  std::string buffer_;
};

Result<std::optional<std::string>> Inputs::next(bool readable) {
  if (!from_stdin_) {
    if (count_ == words_.size()) {
      done_ = true;
      return std::nullopt;
    }
    return words_[count_++];
  }
  for (;;) {
    if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      // A list written on Windows ends its lines in CR LF.
      if (line.ends_with('\r')) line.pop_back();
      // Blank lines, spaces alone included, name nothing.
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      ++count_;
      return line;
    }
    if (done_ || !readable) return std::nullopt;
    char chunk[1 << 14];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) return std::nullopt;
    if (got < 0) return fail(errno_error().context("reading the paths from standard input"));
    readable = false;  // one read per call: poll again before the next
    if (got == 0) {
      done_ = true;
      if (buffer_.empty()) return std::nullopt;
      buffer_ += '\n';  // a last line without its newline
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

struct Item {
  BatchInput input;
  bool finished = false;  // guarded by the batch's mutex
  Result<BatchResult> result = std::unexpected(Error("not run"));
};

// What the calling thread and the workers share.
struct Shared {
  const BatchJob& job;
  std::mutex mutex;
  std::condition_variable work;
  std::deque<Item*> queue;
  bool closed = false;  // no more inputs will be queued
  std::atomic<bool> stop{false};
  int wake_fd = -1;  // a byte per finished input wakes the calling thread
  std::optional<Error> model_failure;  // the first, guarded by the mutex
};

void worker(Shared& shared, unsigned index, unsigned count) {
  // The helper started from this thread inherits the share.
  platform::use_cpu_share(index, count);
  HelperSlot slot(shared.job.helper, shared.stop, shared.job.models);
  for (;;) {
    Item* item = nullptr;
    {
      std::unique_lock lock(shared.mutex);
      shared.work.wait(lock, [&] { return shared.stop || shared.closed || !shared.queue.empty(); });
      if (shared.stop || shared.queue.empty()) break;
      item = shared.queue.front();
      shared.queue.pop_front();
    }
    auto result = shared.job.run(item->input, slot);
    slot.settle();
    const bool model = !result && slot.note_failure(result.error());
    {
      std::lock_guard lock(shared.mutex);
      if (model && !shared.model_failure) shared.model_failure = result.error();
      item->result = std::move(result);
      item->finished = true;
    }
    (void)!::write(shared.wake_fd, "", 1);
  }
  if (shared.stop) slot.abandon();
}

// Files per second and, once the whole list is known, the time left, for
// the progress bar.
std::string pace(std::size_t done, std::optional<std::size_t> total, Clock::time_point start, std::string_view unit) {
  const double seconds = seconds_since(start);
  if (done == 0 || seconds <= 0) return "";
  const double rate = done / seconds;
  if (!total) return fmt::format("{:.1f} {}/s", rate, unit);
  const auto left = static_cast<long>((*total - std::min(done, *total)) / rate + 0.5);
  return fmt::format("{:.1f} {}/s, {}:{:02} left", rate, unit, left / 60, left % 60);
}

// The file a path names, links and ".." resolved as far as it exists, so
// that two spellings of one file compare equal.
std::string resolved(const std::string& path) {
  std::error_code error;
  // Absolute first: of a relative name whose first part is not there yet,
  // weakly_canonical would resolve nothing.
  const auto absolute = std::filesystem::absolute(path, error);
  auto full = std::filesystem::weakly_canonical(absolute, error);
  if (error) full = absolute.lexically_normal();
  return full.string();
}

// Where a batch's drawings go: each under a free name, never a file that is
// there, an input of the batch or another of its drawings; and which inputs
// read later are drawings of it.
class Drawings {
 public:
  explicit Drawings(std::string dir) : dir_(std::move(dir)) {}
  // An input given or read: no drawing takes its name.
  void note_input(const std::string& path) { inputs_.insert(resolved(path)); }
  std::string name_for(const std::string& path) {
    for (;;) {
      std::string draw = draw_name(dir_, path, names_);
      std::string full = resolved(draw);
      if (inputs_.contains(full)) continue;
      drawn_.emplace(std::move(full), path);
      return draw;
    }
  }
  // The input whose drawing `path` is, if it is one.
  std::optional<std::string> drawing_of(const std::string& path) const {
    const auto found = drawn_.find(resolved(path));
    if (found == drawn_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::string dir_;
  std::set<std::string> names_;
  std::set<std::string> inputs_;
  std::map<std::string, std::string> drawn_;
};

}  // namespace

Result<Helper*> HelperSlot::take() {
  if (model_failure_) return std::unexpected(*model_failure_);
  if (!helper_) {
    auto started = Helper::start(program_, !models_.empty());
    if (!started) return std::unexpected(started.error());
    helper_.emplace(std::move(*started));
    helper_->idle = [&stop = stop_]() -> Status {
      if (stop) return fail("interrupted");
      return {};
    };
  }
  in_step_ = false;
  return &*helper_;
}

bool HelperSlot::note_failure(const Error& error) {
  if (model_failure_) return true;
  for (const auto& message : error.chain())
    for (const auto& model : models_)
      if (message == model || (message.starts_with(model) && message.compare(model.size(), 1, ":") == 0)) {
        model_failure_ = error;
        return true;
      }
  return false;
}

void HelperSlot::settle() {
  if (in_step_ || !helper_) return;
  abandon();
  in_step_ = true;
}

void HelperSlot::abandon() {
  if (!helper_) return;
  helper_->abandon();
  helper_.reset();
}

std::vector<Option> with_batch_options(std::vector<Option> options, bool draws) {
  options.insert(options.end(), {
      {"json", "", "many inputs: one JSON line each on standard output (\"-\" reads the paths from standard input)"},
      {"jobs", "N", "with --json: N helper processes at once (default: the number of cores)", false, 'j'},
      {"timing", "", "with --json: the client's and the helpers' time per input, on standard error"},
  });
  if (draws) options.push_back({"draw", "DIR", "with --json: write each input's picture into DIR"});
  return options;
}

Status check_batch(const Args& args, std::size_t min, std::size_t max, std::string_view single) {
  if (!args.has("json")) {
    for (const char* name : {"jobs", "timing", "draw"})
      if (args.has(name)) return fail("--{} goes with --json", name);
    if (args.positional.size() < min || args.positional.size() > max)
      return fail("wants {}, or --json and the inputs", single);
    return {};
  }
  if (args.positional.size() > 1)
    for (const auto& word : args.positional)
      if (word == "-") return fail("\"-\" (paths from standard input) must be the only argument");
  auto jobs = args.whole("jobs", 1, 1, kMaxJobs);
  if (!jobs) return std::unexpected(jobs.error());
  return {};
}

std::string draw_name(const std::string& dir, const std::string& path, std::set<std::string>& used) {
  std::string stem = std::filesystem::path(path).stem().string();
  if (stem.empty() || stem == "." || stem == "..") stem = "picture";
  const auto taken = [&](const std::string& name) {
    struct stat there {};
    return used.contains(name) || ::lstat((std::filesystem::path(dir) / name).c_str(), &there) == 0;
  };
  std::string name = stem + ".png";
  for (int n = 2; taken(name); ++n) name = fmt::format("{}-{}.png", stem, n);
  used.insert(name);
  return (std::filesystem::path(dir) / name).string();
}

Status run_batch(const Args& args, const BatchJob& job) {
  auto jobs_option = args.whole("jobs", std::min(platform::cpu_count(), kMaxJobs), 1, kMaxJobs);
  if (!jobs_option) return std::unexpected(jobs_option.error());
  Inputs inputs(args.positional);
  const unsigned jobs = inputs.from_stdin() ? *jobs_option
                                            : static_cast<unsigned>(std::min<std::size_t>(*jobs_option, args.positional.size()));
  const auto draw_dir = args.get("draw");
  if (draw_dir) {
    std::error_code error;
    std::filesystem::create_directories(*draw_dir, error);
    if (error) return fail(system_error(error).context("creating " + *draw_dir));
  }
  // No drawing replaces a file, nor takes the name of an input: those given
  // as words are all known now, paths from standard input as they are read.
  std::optional<Drawings> drawings;
  if (draw_dir) drawings.emplace(*draw_dir);
  if (drawings && !inputs.from_stdin())
    for (const auto& path : args.positional) drawings->note_input(path);
  // A reader that went away shows as a write error, not the end of the client.
  std::signal(SIGPIPE, SIG_IGN);
  catch_interrupts();
  int wake[2];
  if (auto opened = core::platform::open_pipe(wake); !opened) return fail(std::move(opened.error()));
  for (const int end : wake) (void)::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);

  Shared shared{job, {}, {}, {}, false, false, wake[1]};
  std::vector<std::thread> workers;
  std::deque<std::unique_ptr<Item>> window;  // read, not yet written; oldest first
  std::size_t written = 0, failed = 0;
  double client_seconds = 0, helper_seconds = 0;
  Status outcome;
  const auto start = Clock::now();
  std::optional<Bar> bar;
  if (::isatty(STDERR_FILENO)) bar.emplace(std::string(job.unit));
  bool stdin_readable = false;

  while (outcome) {
    // Read ahead while there is room, starting workers up to -j as inputs come.
    while (!inputs.done() && window.size() < kAheadPerWorker * jobs) {
      auto path = inputs.next(stdin_readable);
      stdin_readable = false;
      if (!path) {
        outcome = std::unexpected(path.error());
        break;
      }
      if (!*path) break;
      auto item = std::make_unique<Item>();
      item->input = {inputs.count() - 1, std::move(**path), ""};
      bool own_output = false;
      if (drawings) {
        // An input is never one of the batch's own outputs, written or not yet.
        if (auto source = drawings->drawing_of(item->input.path)) {
          own_output = true;
          item->result = fail("{} is the drawing of {} in this batch, not an input", item->input.path, *source);
          item->finished = true;
        } else {
          drawings->note_input(item->input.path);
          item->input.draw = drawings->name_for(item->input.path);
        }
      }
      if (!own_output) {
        std::lock_guard lock(shared.mutex);
        shared.queue.push_back(item.get());
      }
      window.push_back(std::move(item));
      if (workers.size() < jobs) workers.emplace_back(worker, std::ref(shared), workers.size(), jobs);
      shared.work.notify_one();
    }
    if (inputs.done()) {
      std::lock_guard lock(shared.mutex);
      shared.closed = true;
      shared.work.notify_all();
    }
    // Write what is finished, in order.
    for (;;) {
      {
        std::lock_guard lock(shared.mutex);
        if (window.empty() || !window.front()->finished) break;
      }
      Item& item = *window.front();
      Json line;
      line["file"] = name_json(item.input.path);
      if (item.result) {
        client_seconds += item.result->client_seconds;
        helper_seconds += item.result->helper_seconds;
        for (auto& [key, value] : item.result->fields.items()) line[key] = std::move(value);
        // Its name may not be the plain one: a file of that name was there.
        if (!item.input.draw.empty()) line["drawing"] = name_json(item.input.draw);
        if (job.on_result) job.on_result(item.input, *item.result);
      } else {
        ++failed;
        line["error"] = message_json(item.result.error().one_line());
      }
      if (auto put = write_line(json_text(line)); !put) {
        outcome = put;
        break;
      }
      ++written;
      window.pop_front();
    }
    if (bar && inputs.total()) {
      bar->update(written, *inputs.total(), "", pace(written, inputs.total(), start, job.unit));
    } else if (bar) {
      // Until the list from standard input has ended its length is unknown:
      // a count, not a share of it.
      const std::string rate = pace(written, std::nullopt, start, job.unit);
      bar->tally(written, fmt::format("{} read{}{}", inputs.count(), rate.empty() ? "" : ", ", rate));
    }
    if (inputs.done() && window.empty()) break;
    if (interrupts() > 0) {
      // Of all the inputs given; of a list still being read, those read so far.
      outcome = inputs.total() ? fail("stopped by Ctrl-C after {} of {} inputs", written, *inputs.total())
                               : fail("stopped by Ctrl-C after {} of the {} inputs read", written, inputs.count());
      break;
    }
    pollfd fds[2] = {{wake[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const bool want_stdin = inputs.from_stdin() && !inputs.done() && window.size() < kAheadPerWorker * jobs;
    if (::poll(fds, want_stdin ? 2 : 1, 100) > 0) {
      char drain[256];
      while (::read(wake[0], drain, sizeof drain) > 0) {
      }
      stdin_readable = want_stdin && (fds[1].revents & (POLLIN | POLLHUP | POLLERR));
    }
  }

  {
    std::lock_guard lock(shared.mutex);
    shared.stop = !outcome.has_value();
    shared.closed = true;
  }
  shared.work.notify_all();
  for (auto& thread : workers) thread.join();
  ::close(wake[0]);
  ::close(wake[1]);
  if (bar) bar->finish();
  if (args.has("timing") && written > 0)
    tell("{} {} in {:.2f} s with {} worker{}: {:.1f} {}/s; per input {:.1f} ms of the client's own work, "
         "{:.1f} ms waiting for the helper",
         written, counted(written, job.unit), seconds_since(start), workers.size(),
         workers.size() == 1 ? "" : "s", written / seconds_since(start), job.unit,
         client_seconds * 1000 / written, helper_seconds * 1000 / written);
  if (!outcome) return outcome;
  const std::string count = fmt::format("{} of {} input{} failed", failed, written, written == 1 ? "" : "s");
  // Told once here, with the cause the helper logged; each line has it too.
  if (failed > 0 && shared.model_failure) return fail(std::move(*shared.model_failure).context(count));
  if (failed > 0) return fail(Error(count));
  return {};
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace lumaret::client
