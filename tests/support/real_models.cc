/*
 * Has the helper program install a model file and turns the outcome into a RealModel that a test
 * can use, skip on or fail on. real_model prepares the folder and an optional manifest, runs the
 * helper once and takes the reply "ok" as success; for other replies, classify reads the cause
 * from the helper's warnings on standard error. The environment variable LUMARET_REAL_MODELS is
 * read afresh at each query. run_reference is separate: it captures the output of a shell command.
 */
#include "tests/support/real_models.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <unistd.h>

#include "tests/support/pipe_driver.h"

namespace lumaret::test {
namespace {

namespace fs = std::filesystem;

// The helper names each failed attempt in a warning: "download of URL
// failed: CAUSE". The last attempt is the one that tells.
struct Attempt {
  std::string url, cause;
};

// A line "download of U failed: HTTP 404" gives url U and cause "HTTP 404"; later matches
// overwrite earlier ones, and lines without both markers are passed over.
std::optional<Attempt> last_attempt(const std::string& log) {
  std::optional<Attempt> last;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto of = line.find("download of ");
    const auto failed = line.find(" failed: ", of);
    if (of == std::string::npos || failed == std::string::npos) continue;
    const auto url = of + std::string_view("download of ").size();
    last = Attempt{line.substr(url, failed - url), line.substr(failed + std::string_view(" failed: ").size())};
  }
  return last;
}

// Reached only when the reply was not "ok". Without a logged download failure the reply itself is
// the reason; otherwise the cause of the last attempt picks the state.
RealModel classify(RealModel model, const std::string& reply, const std::string& log) {
  const auto attempt = last_attempt(log);
  if (!attempt) {
    model.state = RealModel::State::Refused;
    model.reason = "the helper refused it: " + reply;
  } else if (attempt->cause == "HTTP 403" || attempt->cause == "HTTP 404") {
    model.state = RealModel::State::NotServed;
    // substr(5) drops "HTTP ", so "HTTP 404" is shown as "404".
    model.reason = "not served here: " + attempt->cause.substr(5) + " from " + attempt->url;
  } else if (attempt->cause.starts_with("SHA-256 ")) {
    model.state = RealModel::State::Mismatch;
    model.reason = attempt->url + " served another file: " + attempt->cause;
  } else {
    model.state = RealModel::State::Unreachable;
    model.reason = "cannot reach " + attempt->url + ": " + attempt->cause;
  }
  return model;
}

// Written whole, then renamed: tests running side by side may write it too.
bool write_atomically(const fs::path& path, const std::string& text) {
  // The process id keeps parallel test programs off each other's temporary file, and staying in
  // the same folder lets the rename replace the target in one step.
  const fs::path temporary = path.string() + "." + std::to_string(::getpid());
  std::ofstream(temporary) << text;
  std::error_code error;
  fs::rename(temporary, path, error);
  return !error;
}

}  // namespace

fs::path real_models_dir() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // An empty XDG_CACHE_HOME counts as unset.
  const fs::path base = cache && *cache ? fs::path(cache) : fs::path(std::getenv("HOME")) / ".cache";
  return base / "lumaret-tests" / "models";
}

bool RealModel::fatal() const {
  const char* mode = std::getenv("LUMARET_REAL_MODELS");
  // Unreachable, Mismatch and Refused are left as the fatal states, and only under "required".
  return mode && std::string_view(mode) == "required" && state != State::Ready && state != State::NotServed &&
         state != State::NotAsked;
}

bool real_models_asked() {
  const char* mode = std::getenv("LUMARET_REAL_MODELS");
  return mode && *mode;
}

RealModel real_model(std::string_view extension, std::string_view file_name, const std::string& manifest,
                     const fs::path& dir) {
  RealModel model;
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) {
    // The state is still the default, Refused, on this early return and the next one.
    model.reason = "cannot make the test models folder " + dir.string() + ": " + error.message();
    return model;
  }
  // PipeDriver removes a variable given as empty, so a manifest set in the caller's environment
  // does not reach the helper.
  model.env = {{"LUMARET_MODELS", dir.string()}, {"LUMARET_MODEL_MANIFEST", ""}};
  if (!manifest.empty()) {
    // Beside the folder, not in it: a manifest.json in the folder would be
    // read by every helper that uses it.
    const fs::path path = dir.parent_path() / (std::string(extension) + "-manifest.json");
    if (!write_atomically(path, manifest)) {
      model.reason = "cannot write " + path.string();
      return model;
    }
    model.env["LUMARET_MODEL_MANIFEST"] = path.string();
  }
  // A copy, so the log level stays out of the environment handed to the test. The level matters
  // here: classify depends on the warnings.
  auto env = model.env;
  env["LUMARET_LOG"] = "warn";
  // A first download of some 100 MB may take a while behind a slow link.
  PipeDriver helper(program_path("lumaret-ai-helper"), env, std::chrono::minutes(30));
  helper.send("model-prepare " + std::string(extension));
  const std::string reply = helper.read_line().value_or("(no reply)");
  // Must come before stderr_text(), since wait() is what collects standard error.
  helper.wait();
  if (reply == "ok") {
    model.state = RealModel::State::Ready;
    model.path = dir / file_name;
    return model;
  }
  return classify(std::move(model), reply, helper.stderr_text());
}

// Captures standard output only. `error` is written only on failure, so callers pass it in empty
// and test it afterwards; output read before a failure is still returned.
std::string run_reference(const std::string& command, std::string& error) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    error = "cannot start: " + command;
    return {};
  }
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
  // The number is the raw wait status, not the exit code: on Linux, exit code 1 appears as 256.
  if (const int status = ::pclose(pipe); status != 0)
    error = "the reference run failed (status " + std::to_string(status) + "): " + command;
  return text;
}

}  // namespace lumaret::test
