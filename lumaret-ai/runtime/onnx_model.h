// What every ONNX model module shares: the table of tensors its graph must
// have, checked by one loop when the model opens so that a wrong file fails
// there and names the tensor, and the model of one CPU session over one
// model file (face detector, face embedder, depth, parts). The runtime's
// types stay out of this header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumaret-ai/runtime/coreml_options.h"
#include "lumaret-core/result.h"

namespace Ort {
struct Session;
struct Value;
}  // namespace Ort

namespace lumaret::ai {

struct ModelFile;

enum class Port { Input, Output };
enum class Element { Float32, Float16, Int32, Int64 };

// One tensor a model needs from its graph.
struct TensorSpec {
  Port port;
  // Empty: the graph's first tensor of `port`, whatever its name.
  std::string_view name;
  Element element;
  // When set, the context around any failure of this tensor: the words the
  // model's run uses for the same fault.
  std::string_view context = {};
};

// A model's graph: `label` names the model in messages ("face model").
struct GraphSpec {
  std::string_view label;
  std::span<const TensorSpec> tensors;
};

// The graph's actual names for the table's rows, in table order.
struct GraphNames {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

// Checks every row of `graph` against the session. Errors: "{label} has no
// {port}" for a first tensor, "{label} has no {port} {name}" for a named one
// (over the list of names the graph has), "{label} {port} {name} is
// {found}, expected {expected}" for another element type or a value that
// is no tensor; a row's context wraps its error.
Result<GraphNames> check_graph(const Ort::Session& session, const GraphSpec& graph);

// "float32", "float16", "int32", "int64".
std::string_view element_name(Element element);

// A built session that passed check_graph, as every model keeps it, with the
// graph's names for the table's rows.
struct CheckedSession {
  std::unique_ptr<Ort::Session> session;
  GraphNames names;
};

// Checks a session just built (session.h) against `graph`; a failed build
// comes back unchanged.
Result<CheckedSession> checked(Result<Ort::Session> session, const GraphSpec& graph);

// The one message for a model file that is not the model: the runtime
// cannot open it, its graph is another, or a run fails or answers in another
// shape. "{path} is not a model this helper can run ({cause, one line});
// delete it and install it again".
Error not_the_model(const std::filesystem::path& path, const Error& cause);

// One CPU session over a single model file, its graph checked at open.
class SingleSession {
 public:
  // A session that passed check_graph (the model file's is
  // analysis/file_session.h's open_single). `file`, when given, is the
  // file it was built from, named in the failures of its runs (named()).
  explicit SingleSession(CheckedSession checked, std::filesystem::path file = {});
  // The session over a file already in place (tests, benchmarks); the
  // runtime's message when it cannot be built, check_graph's errors.
  static Result<SingleSession> open_at(const std::filesystem::path& path, const GraphSpec& graph);
  // The file is a regular file in the models directory; nothing is opened
  // or hashed.
  static bool is_ready(const ModelFile& file);

  SingleSession(SingleSession&&) noexcept;
  SingleSession& operator=(SingleSession&&) noexcept;
  ~SingleSession();

  // One run: `input` (float32 of `shape`, borrowed for the call) bound to
  // the table's first input; the table's outputs, in table order. The
  // runtime's failure comes back named().
  Result<std::vector<Ort::Value>> run(std::span<float> input, std::span<const std::int64_t> shape);

  // A fault of a run or of its answer (another shape, another size) as
  // not_the_model of the file the session was built from; unchanged when
  // no file was given.
  Error named(Error error) const;

 private:
  CheckedSession checked_;
  std::filesystem::path file_;
};

// A model type built from its opened session, for its open functions:
// Model has a constructor taking the SingleSession.
template <class Model>
Result<Model> open_model(Result<SingleSession> session) {
  if (!session) return std::unexpected(std::move(session.error()));
  return Model(std::move(*session));
}

}  // namespace lumaret::ai
