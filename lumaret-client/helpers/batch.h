// Many inputs through several helper processes at once: one worker thread per
// helper, each fed one input at a time, and one JSON line per input on
// standard output in input order, whatever finished first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumaret-client/cli.h"
#include "lumaret-client/helpers/helper.h"
#include "lumaret-client/json_out.h"
#include "lumaret-client/output.h"

namespace lumaret::client {

// The helper process of one worker: started when an input first needs it and
// kept for the worker's whole share, so it opens its model once. An exchange
// that failed half-way may leave replies unread: that helper is ended and the
// next input gets a fresh one.
class HelperSlot {
 public:
  // With `models`, the files the helper opens (see BatchJob), its log is
  // kept for a failure's cause.
  HelperSlot(std::string_view program, const std::atomic<bool>& stop, std::span<const std::string> models = {})
      : program_(program), stop_(stop), models_(models) {}
  // The helper for one exchange (starting it if needed). While a stop is
  // asked for, its waits end with "interrupted". Once one of the models
  // could not be had, every later exchange fails at once with that error:
  // the model is tried once per helper.
  Result<Helper*> take();
  // After each input's failure: whether it is one of the models', which
  // the slot then keeps.
  bool note_failure(const Error& error);
  // The exchange ended in step: replies and payloads all read.
  void release() { in_step_ = true; }
  // After each input: ends a helper whose exchange did not end in step.
  void settle();
  // Kills the helper instead of letting it finish its request.
  void abandon();

 private:
  std::string program_;
  const std::atomic<bool>& stop_;
  std::span<const std::string> models_;
  std::optional<Helper> helper_;
  std::optional<Error> model_failure_;
  bool in_step_ = true;
};

struct BatchInput {
  std::size_t index = 0;  // from 0, in input order
  std::string path;
  std::string draw;  // where to write its picture; empty without --draw
};

using Clock = std::chrono::steady_clock;
// For BatchResult's times.
double seconds_since(Clock::time_point start);

struct BatchResult {
  Json fields;               // what follows "file" in the input's line
  std::vector<float> kept;   // numbers a summary needs, not written per input
  double client_seconds = 0; // the client's own work on the input
  double helper_seconds = 0; // waiting for the helper's replies
};

struct BatchJob {
  std::string_view helper;  // the program each worker owns
  std::string_view unit;    // "photos", "files": for the progress bar and --timing
  // One input, on a worker thread; an error becomes {"file", "error"}.
  std::function<Result<BatchResult>(const BatchInput&, HelperSlot&)> run;
  // Each successful result, on the calling thread, in input order (optional).
  std::function<void(const BatchInput&, BatchResult&)> on_result;
  // The model files the helper opens ("face_detection_yunet_2023mar.onnx"):
  // an error the helper gives about one of them (its message starts with
  // the name) means that model cannot be had, which each helper then tries
  // only once.
  std::vector<std::string> models = {};
};

// Checks a command line that has a single form (`single` arguments, from
// `min` to `max` of them, no batch options) and a --json form ("-" only
// alone, -j in range).
Status check_batch(const Args& args, std::size_t min, std::size_t max, std::string_view single);
// The command's own options followed by the batch options.
std::vector<Option> with_batch_options(std::vector<Option> own, bool draws);

// Runs `job` over the inputs of `args` (its positional words, or paths read
// from standard input one per line when "-" is the only one) and writes one
// line per input. Fails with a count when any input failed ("3 of 5 inputs
// failed", around a model's error when one could not be had, so that it is
// told once), and with "stopped by Ctrl-C" after an interrupt: the workers'
// helpers are ended and every line written is whole.
Status run_batch(const Args& args, const BatchJob& job);

// A name in `dir` for the picture of `path` (its stem, ".png"), not yet in
// `used` and naming no file there (a link included); later inputs with the
// same stem, or a name taken, get "-2", "-3", ...
std::string draw_name(const std::string& dir, const std::string& path, std::set<std::string>& used);

}  // namespace lumaret::client
