// The real-model tier: the published model files, fetched by the helper
// itself (its model-prepare, through the built-in addresses and fallbacks)
// into a models folder kept between runs and between clones,
// ${XDG_CACHE_HOME:-~/.cache}/lumaret-tests/models. The first run on a
// machine downloads; later runs verify and reuse.
//
// A file that cannot be had skips the tests that need it, with the reason.
// With LUMARET_REAL_MODELS=required (CI) a hub that cannot be reached, a
// digest that does not match and a refusal fail them instead. An answer of
// 403 or 404 stays a skip even then: the machine's policy may answer 403 for
// a file, and that is an answer about the file, not an outage.
//
//   TEST(RealModels, Something) {
//     const auto sface = test::real_model("people", "face_recognition_sface_2021dec.onnx");
//     LUMARET_REAL_MODEL_OR_SKIP(sface);
//     PipeDriver helper(program_path("lumaret-ai-helper"), sface.env);
//     ...
//   }
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace lumaret::test {

// ${XDG_CACHE_HOME:-$HOME/.cache}/lumaret-tests/models
std::filesystem::path real_models_dir();

struct RealModel {
  enum class State {
    Ready,        // verified in real_models_dir()
    NotServed,    // the last address answered 403 or 404
    Unreachable,  // network, name resolution, TLS or a server error
    Mismatch,     // served, but not the file the digest names
    Refused,      // not installed for another reason (the helper refused it, no folder)
    NotAsked,     // would need a large download that this run did not ask for
  };
  State state = State::Refused;
  std::filesystem::path path;  // when ready: the verified file
  std::string reason;          // otherwise: why, for the skip or failure
  // The helper's environment for this model: the kept models folder, and
  // the manifest when the model needs one.
  std::map<std::string, std::string> env;

  bool ready() const { return state == State::Ready; }
  // Whether the missing file fails the test rather than skipping it.
  bool fatal() const;
};

// Installs `file_name` for extension `extension` with the helper's
// "model-prepare" into `dir`, then reports what came of it. `manifest`, when
// not empty, is the JSON text of a model manifest the helper is given for
// this model (written beside the models folder): for a file whose digest this
// build does not carry.
RealModel real_model(std::string_view extension, std::string_view file_name, const std::string& manifest = {},
                     const std::filesystem::path& dir = real_models_dir());

// Whether LUMARET_REAL_MODELS asks for the tier (any value; "required" also
// turns its skips into failures).
bool real_models_asked();

// Runs `command` through the shell; its standard output, or the exit status
// as a failure message in `error`.
std::string run_reference(const std::string& command, std::string& error);

}  // namespace lumaret::test

// Skips the test (or fails it, see RealModel::fatal) unless `model` is ready.
#define LUMARET_REAL_MODEL_OR_SKIP(model)                                   \
  do {                                                                      \
    if (!(model).ready()) {                                                 \
      if ((model).fatal()) FAIL() << (model).reason;                        \
      GTEST_SKIP() << (model).reason;                                       \
    }                                                                       \
  } while (false)
