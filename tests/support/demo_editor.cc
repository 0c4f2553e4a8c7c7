// demo-editor SOCKET: the tests' stand-in editor with a small catalogue over
// the sample photos, for the demo, the client's tests and trying the bridge
// by hand. It answers the bridge's two messages ({"list":true} gets the tools,
// {"args":{...},"tool":NAME} runs one) until it is killed; changes last as
// long as it runs.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tests/support/fake_editor.h"

namespace {

using Json = nlohmann::json;

// Sent whole in reply to a list message, and searched by run() for known names. Nothing enforces
// these schemas: run() checks the arguments itself, and a tool added here also needs a branch
// there, or its calls end in a refusal.
const Json kTools = Json::parse(R"([
  {"name": "find_photos", "description": "Find photos in the open catalogue by rating or label.",
   "inputSchema": {"type": "object", "properties": {"min_rating": {"type": "integer"}, "label": {"type": "string"}}}},
  {"name": "rate", "description": "Set the star rating (0 to 5) of a photo.",
   "inputSchema": {"type": "object", "properties": {"id": {"type": "integer"}, "rating": {"type": "integer"}},
                   "required": ["id", "rating"]}},
  {"name": "label", "description": "Set the colour label of a photo.",
   "inputSchema": {"type": "object", "properties": {"id": {"type": "integer"}, "label": {"type": "string"}},
                   "required": ["id", "label"]}}
])");

// The nested braces become a JSON object because each inner pair starts with a string.
Json refused(const std::string& why) { return {{"ok", false}, {"error", why}}; }
Json done(Json result) { return {{"ok", true}, {"result", std::move(result)}}; }

// Changes `photos` in place, so later calls see the new values. `args` must be an object, since
// value() throws on other types; answer() sees to that.
Json run(Json& photos, const std::string& tool, const Json& args) {
  const bool known = std::any_of(kTools.begin(), kTools.end(), [&](const Json& t) { return t["name"] == tool; });
  if (!known) return refused("unknown tool " + tool);
  if (tool == "find_photos") {
    // With Json defaults, value() hands back whatever type was sent instead of throwing on a
    // mismatch, which leaves the refusal to the check below.
    const Json min_rating = args.value("min_rating", Json(0));
    const Json label = args.value("label", Json());
    // A null or absent label means no filter, while "" matches photos without a label: at the
    // start that is photo 2 alone.
    if (!min_rating.is_number() || !(label.is_null() || label.is_string())) return refused("bad arguments for " + tool);
    Json found = Json::array();
    for (const Json& photo : photos)
      if (photo["rating"] >= min_rating && (label.is_null() || photo["label"] == label)) found.push_back(photo);
    return done({{"photos", found}});
  }
  const Json id = args.value("id", Json());
  Json* photo = nullptr;
  for (Json& p : photos)
    if (p["id"] == id) photo = &p;
  // A missing id is null and matches no photo. This comes before the value checks, so an unknown
  // id is reported even when the rating is bad too.
  if (!photo) return refused("no photo with id " + id.dump());
  const Json rating = args.value("rating", Json());
  // 0 and 5 are both accepted; 6, 4.5 or "4" fall through to the refusal at the end.
  if (tool == "rate" && rating.is_number_integer() && rating >= 0 && rating <= 5) {
    (*photo)["rating"] = rating;
    return done(*photo);
  }
  const Json label = args.value("label", Json());
  if (tool == "label" && label.is_string()) {
    (*photo)["label"] = label;
    return done(*photo);
  }
  return refused("bad arguments for " + tool);
}

Json answer(Json& photos, const std::string& line) {
  // The false turns parse exceptions off: bad text gives a discarded value instead.
  const Json message = Json::parse(line, nullptr, false);
  if (message.is_discarded()) return refused("not JSON");
  if (!message.is_object()) return refused("not an object");
  if (message.value("list", Json()) == true) return {{"tools", kTools}};
  const Json tool = message.value("tool", Json());
  if (tool.is_string()) {
    const Json args = message.value("args", Json());
    // Missing or malformed args count as empty, so find_photos then returns every photo and rate
    // finds no id.
    return run(photos, tool.get<std::string>(), args.is_object() ? args : Json::object());
  }
  return refused("unknown message");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: demo-editor SOCKET\n");
    return 2;
  }
  Json photos = Json::parse(R"([
    {"id": 1, "file": "skimage_astronaut.png", "rating": 4, "label": "green", "faces": 1},
    {"id": 2, "file": "canon_eos-550d_magiclantern.dng", "rating": 0, "label": "", "faces": 0}
  ])");
  std::error_code ignored;
  std::filesystem::remove(argv[1], ignored);  // a socket left by an earlier run
  try {
    // Answers come from the editor's one thread, one connection at a time.
    lumaret::test::FakeEditor editor(argv[1], [&photos](const std::string& line) {
      // Compact output keeps the answer on one line, as the line feed ends it. The replace handler
      // keeps dump() from throwing on bad UTF-8, which nothing on the editor's thread would catch.
      return lumaret::test::FakeEditor::Answer{
          answer(photos, line).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"};
    });
    // Signals that are handled only wake pause(), so the loop goes on; the catch below is for an
    // editor that could not start listening.
    for (;;) ::pause();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "demo-editor: %s\n", error.what());
    return 1;
  }
}
