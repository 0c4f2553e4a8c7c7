/*
 * Obtains the exported SAM package for the helper and runs the reference model that its masks are
 * compared with. exported_sam runs the export script, places the result in a models folder under
 * the name the helper expects, and lets real_model install it through a manifest with its digest.
 * sam_reference sends photo and clicks to a second script as JSON, then combines its printed lines
 * with the mask files it leaves in a temporary folder. Both go through run_reference and hand
 * failures back as text in their results.
 */
#include "tests/support/real_sam.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

namespace fs = std::filesystem;

const fs::path kReference = LUMARET_SOURCE_DIR "/tests/reference";
constexpr const char* kPackage = "mask-object-sam21-small.dtmodel";
constexpr std::size_t kFrame = 1024 * 1024;

// Single quotes keep spaces and dollar signs in a path from being interpreted by the shell.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Lets a script print other output first: only its final non-empty line counts as the answer.
// Empty text gives an empty answer.
std::string last_line(const std::string& text) {
  std::string last;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) last = line;
  return last;
}

// The helper's models folder holds the package under its published name; a
// link to the export, made again whenever the export is.
bool place(const fs::path& exported, const fs::path& placed, std::string& why) {
  std::error_code error;
  // True when both names already lead to the same file, as after an earlier hard link. A missing
  // `placed` gives false and falls through to the steps below.
  if (fs::equivalent(exported, placed, error)) return true;
  // create_hard_link fails on an existing name, so an outdated link has to go first.
  fs::remove(placed, error);
  fs::create_hard_link(exported, placed, error);
  // Covers folders on different file systems, where hard links are impossible. The copy resets
  // `error`, so the check below judges the last step tried.
  if (error) fs::copy_file(exported, placed, fs::copy_options::overwrite_existing, error);
  if (error) why = "cannot put " + exported.string() + " into " + placed.string() + ": " + error.message();
  return !error;
}

}  // namespace

RealModel exported_sam() {
  const fs::path cache = real_models_dir().parent_path();
  RealModel model;
  // The environment's marker file is enough to run the checks without LUMARET_REAL_MODELS being
  // set.
  if (!real_models_asked() && !fs::exists(cache / "sam21-venv" / "lumaret-requirements.sha256")) {
    model.state = RealModel::State::NotAsked;
    model.reason =
        "the SAM 2.1 checks need the exporter's Python environment (torch, some 7 GB, made once per machine): "
        "LUMARET_REAL_MODELS=1 scripts/test makes it and runs them";
    return model;
  }
  std::string error;
  const std::string answer = last_line(run_reference(LUMARET_PYTHON " " + quoted(kReference / "sam_export.py"), error));
  // Cut at the first space only, so "ready /a b/c" gives kind "ready" and a path that keeps its
  // own space. With no space, the whole answer is the kind and the text is empty.
  const auto space = answer.find(' ');
  const std::string kind = answer.substr(0, space), text = space == std::string::npos ? "" : answer.substr(space + 1);
  if (kind != "ready") {
    model.state = kind == "not-served"    ? RealModel::State::NotServed
                  : kind == "unreachable" ? RealModel::State::Unreachable
                                          : RealModel::State::Refused;
    model.reason = kind == "not-served" || kind == "unreachable" ? text : "the SAM 2.1 export failed: " + error;
    return model;
  }
  const fs::path exported = text;
  std::string digest;
  // A missing digest file leaves `digest` empty, which the length test below catches.
  std::ifstream(exported.string() + ".sha256") >> digest;
  const fs::path dir = cache / "sam21-models";
  std::error_code made;
  fs::create_directories(dir, made);
  // place() runs only once digest and folder are in order, and it fills in the reason itself; an
  // empty reason therefore means one of the first two tests failed.
  if (digest.size() != 64 || made || !place(exported, dir / kPackage, model.reason)) {
    if (model.reason.empty()) model.reason = "no digest beside " + exported.string() + " or no folder " + dir.string();
    return model;
  }
  // The address is never used: the copy in place matches the digest.
  const nlohmann::json manifest = {
      {"packages", {{"mask-object-sam21-small", {{"url", "https://127.0.0.1:1/exported-for-tests"}, {"sha256", digest}}}}}};
  return real_model("masks", kPackage, manifest.dump(), dir);
}

SamReference sam_reference(const fs::path& photo, std::span<const SamCase> cases) {
  SamReference reference;
  // Removed on return, so all result files are read into memory before then.
  TempDir out;
  nlohmann::json request = {{"photo", photo.string()}, {"cases", nlohmann::json::array()}};
  for (const auto& c : cases) request["cases"].push_back({{"name", c.name}, {"points", c.points}});
  // The temporary stream closes at the end of this statement, so the request is complete on disk
  // before the shell opens it as standard input.
  std::ofstream(out / "cases.json") << request.dump();
  const std::string text =
      run_reference(LUMARET_PYTHON " " + quoted(kReference / "sam_reference.py") + " " + quoted(out.path()) + " < " +
                        quoted(out / "cases.json"),
                    reference.error);
  if (!reference.error.empty()) return reference;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind, word;
    fields >> kind;
    if (kind == "photo") {
      fields >> reference.width >> reference.height;
    } else if (kind == "case") {
      SamAnswer answer;
      // `word` swallows the label in front of the scores, of best and of whole. Fields split at
      // white space and the name also forms the mask file names, so a case name must hold no
      // spaces.
      fields >> answer.name >> word >> answer.iou[0] >> answer.iou[1] >> answer.iou[2] >> word >> answer.best >> word >>
          answer.whole;
      answer.best_mask = read_bytes(out / (answer.name + ".best"));
      answer.whole_mask = read_bytes(out / (answer.name + ".whole"));
      reference.answers.push_back(std::move(answer));
    }
  }
  reference.rgb = read_bytes(out / "photo.rgb");
  // An unreadable file comes back empty and fails this size check. At three bytes a pixel, a 640 ×
  // 480 photo needs 921600.
  if (reference.answers.size() != cases.size() || reference.rgb.size() != reference.width * reference.height * 3)
    reference.error = "the reference answered " + std::to_string(reference.answers.size()) + " of " +
                      std::to_string(cases.size()) + " cases: " + text;
  for (const auto& answer : reference.answers)
    if (answer.best_mask.size() != kFrame || answer.whole_mask.size() != kFrame)
      reference.error = "the reference wrote no 1024 × 1024 masks for " + answer.name;
  return reference;
}

// With a = {200, 200, 0}, b = {1, 0, 1} and a_from 128, one pixel is in both and three in either,
// giving 1/3. Pixels past the shorter mask are ignored, and two masks with nothing set count as
// equal, 1.0, which also avoids dividing by zero.
double iou_of(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint8_t a_from) {
  std::size_t both = 0, either = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool in_a = a[i] >= a_from, in_b = b[i] != 0;
    both += in_a && in_b;
    either += in_a || in_b;
  }
  return either ? static_cast<double>(both) / static_cast<double>(either) : 1.0;
}

}  // namespace lumaret::test
