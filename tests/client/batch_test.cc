// The --json batch forms: one line per input in input order whatever -j is,
// failures as lines of their own, paths from standard input, Ctrl-C.
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image_write.h>

#include "lumaret-client/helpers/batch.h"
#include "tests/client/client_support.h"
#include "tests/support/https_server.h"
#include "tests/client/terminal.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

// Parses one JSON value per line. A blank line or a record cut short makes `Json::parse` throw,
// which fails the calling test, so this also checks that the output is whole lines of JSON. The
// last line is parsed whether or not a newline ends it, so a test that cares about that newline
// must look at the raw text. `Json` is the ordered kind, so keys stay in the order they were
// printed.
std::vector<Json> json_lines(const std::string& out) {
  std::vector<Json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

// The processes whose parent is `pid`.
std::vector<int> children_of(int pid) {
  // Reads /proc, so it finds direct children, not grandchildren. If /proc cannot be opened the
  // loop never starts and the list is empty, which the caller has to check for itself.
  std::vector<int> children;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    const int child = std::atoi(entry->d_name);
    // `atoi` gives 0 for names that are not numbers, such as `self` or `meminfo`, so only the
    // process directories go on.
    if (child <= 0) continue;
    std::ifstream stat(fmt::format("/proc/{}/stat", child));
    // A process may end between `readdir` and this read. The text is then empty, no ')' is found
    // below and the entry is skipped.
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (name) state ppid ...": the name may hold blanks, so read after its ')'.
    const auto close = text.rfind(')');
    // For a stat text of `41 (a) b) S 7 ...` the last ')' is the one before ` S 7`, so `state`
    // becomes `S` and `parent` 7. Searching for the first ')' would start inside the name.
    int parent = 0;
    char state = 0;
    if (close != std::string::npos && std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
        parent == pid)
      children.push_back(child);
  }
  if (proc) ::closedir(proc);
  return children;
}

// GoogleTest makes a new fixture object for each test, so each one has its own temporary folder,
// models directory and text file. Tests can add models or pictures without affecting one another.
class ClientBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(models_);
    // The face detector is the one model seeded here. A test that needs another model has to add
    // it to `models_` itself, as the people test does.
    std::filesystem::copy_file(sample("face_detection_yunet_2023mar.onnx"), models_ / "face_detection_yunet_2023mar.onnx");
    std::ofstream(not_a_picture_) << "just some text\n";
  }
  std::map<std::string, std::string> env() const {
    return {{"LUMARET_MODELS", models_.string()}, {"LUMARET_MODEL_MANIFEST", ""}};
  }
  // The astronaut on a wider grey canvas: the letterbox maps it back at 0.625.
  std::string wide_astronaut() {
    const auto path = dir_ / "wide.png";
    // The picture is drawn once per test and then reused, which matters to the Ctrl-C tests that
    // ask for it 40 or 60 times.
    if (std::filesystem::exists(path)) return path.string();
    auto astronaut = client::read_image(sample("skimage_astronaut.png"));
    // The 512 × 512 photo is copied row by row, three bytes a pixel, with its corner at (400, 60).
    // It covers x 400 to 911 and y 60 to 571, inside the canvas. The expected positions in the
    // tests add the same 400 and 60, so change them together.
    client::Image canvas(1024, 700, {90, 90, 90});
    for (int y = 0; y < astronaut->height; ++y)
      std::copy_n(astronaut->at(0, y), astronaut->width * 3, canvas.at(400, 60 + y));
    // An `ASSERT_` macro returns without a value, so it cannot be used in a function that returns
    // a string; `EXPECT_TRUE` records the failure and goes on.
    EXPECT_TRUE(client::write_png(canvas, path.string()));
    return path.string();
  }
  // Must stay the first member: the initializers of the two paths below use it, and members are
  // initialized in the order they are declared.
  TempDir dir_;
  std::filesystem::path models_ = dir_ / "models";
  std::string not_a_picture_ = (dir_ / "notes.txt").string();
};

TEST_F(ClientBatch, EachInputGetsItsLineInOrder) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void(const Json&)> check;
  };
  // Builds a check for one face shifted by (dx, dy), with the picture's full size. The box is x,
  // y, width, height in pixels of the input: for the wide picture the corner is expected near
  // (580, 125) and the first landmark near (601, 165), while width and height stay 91 and 111
  // because the photo is not scaled.
  const auto one_face_at = [](double dx, double dy, int width, int height) {
    return [=](const Json& line) {
      EXPECT_EQ(line["width"], width);
      EXPECT_EQ(line["height"], height);
      // A failed `ASSERT_` leaves just this lambda, so the remaining rows are still checked. It
      // also keeps the next line from indexing an empty array.
      ASSERT_EQ(line["faces"].size(), 1u);
      const Json& face = line["faces"][0];
      // Her face spans about x 180…270, y 65…175 of the 512×512 photo; her
      // right eye (left in the picture) is near (201, 105).
      EXPECT_NEAR(face["box"][0].get<double>(), 180 + dx, 8);
      EXPECT_NEAR(face["box"][1].get<double>(), 65 + dy, 8);
      EXPECT_NEAR(face["box"][2].get<double>(), 91, 8);
      EXPECT_NEAR(face["box"][3].get<double>(), 111, 8);
      EXPECT_GT(face["score"].get<double>(), 0.9);
      ASSERT_EQ(face["landmarks"].size(), 5u);
      EXPECT_NEAR(face["landmarks"][0][0].get<double>(), 201 + dx, 4);
      EXPECT_NEAR(face["landmarks"][0][1].get<double>(), 105 + dy, 4);
    };
  };
  const auto error_with = [](std::string text) {
    return [text](const Json& line) {
      ASSERT_TRUE(line.contains("error")) << line.dump();
      EXPECT_THAT(line["error"].get<std::string>(), HasSubstr(text));
      // The two keys are `file` and `error`: a failed input's line carries no size and no empty
      // `faces` that could be taken for a result.
      EXPECT_EQ(line.size(), 2u) << line.dump();
    };
  };
  const std::vector<Case> cases{
      {"a photo with a face", sample("skimage_astronaut.png"), one_face_at(0, 0, 512, 512)},
      {"the same face in a wider photo", wide_astronaut(), one_face_at(400, 60, 1024, 700)},
      {"a photo without faces", sample("skimage_coffee.png"),
       [](const Json& line) {
         EXPECT_EQ(line["width"], 600);
         EXPECT_EQ(line["height"], 400);
         EXPECT_EQ(line["faces"], Json::array());
       }},
      {"a missing file", (dir_ / "missing.jpg").string(), error_with("No such file or directory")},
      {"a file that is no picture", not_a_picture_, error_with("neither a picture format the client reads")},
      {"a RAW file", sample("canon_eos-550d_magiclantern.dng"),
       [](const Json& line) {
         EXPECT_EQ(line["width"], 1734);
         EXPECT_EQ(line["height"], 1156);
         EXPECT_EQ(line["faces"], Json::array());
       }},
  };
  std::vector<std::string> args{"faces", "--json", "-j", "3"};
  for (const auto& row : cases) args.push_back(row.file);
  const ClientRun run = run_client(args, env());
  // Two of the six inputs fail, the missing file and the text file. The others still get their
  // results, but the exit status is 1.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("lumaret faces: 2 of 6 inputs failed"));
  const auto lines = json_lines(run.out);
  // Stops here on a wrong count, since the loop below indexes both lists with the same `i`.
  ASSERT_EQ(lines.size(), cases.size()) << run.out;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // `file` must be the first key printed, which can be checked because `Json` keeps the printed
    // order.
    EXPECT_EQ(lines[i].begin().key(), "file");
    EXPECT_EQ(lines[i]["file"], cases[i].file);
    cases[i].check(lines[i]);
  }
}

TEST_F(ClientBatch, ALargeJpegReadAtAFractionGivesTheFacesOfTheWholePhoto) {
  // The astronaut three times her size on a 2600 × 1800 canvas, at (600, 150).
  auto astronaut = client::read_image(sample("skimage_astronaut.png"));
  // 1536 is 3 × 512, so a point (x, y) of the photo lands at (600 + 3x, 150 + 3y). The enlarged
  // photo ends at x 2135 and y 1685, inside the canvas.
  const client::Image large = client::resize(*astronaut, 1536, 1536);
  client::Image canvas(2600, 1800, {90, 90, 90});
  for (int y = 0; y < large.height; ++y) std::copy_n(large.at(0, y), large.width * 3, canvas.at(600, 150 + y));
  const std::string photo = (dir_ / "large.jpg").string();
  ASSERT_TRUE(stbi_write_jpg(photo.c_str(), canvas.width, canvas.height, 3, canvas.pixels.data(), 92));

  // Without --draw the JPEG is decoded at a quarter; with it, whole.
  const ClientRun reduced = run_client({"faces", "--json", photo}, env());
  const ClientRun whole = run_client({"faces", "--json", "--draw", (dir_ / "drawn").string(), photo}, env());
  ASSERT_EQ(reduced.status, 0) << reduced.err;
  ASSERT_EQ(whole.status, 0) << whole.err;
  // Each run has a single input, so the whole output is one JSON value and needs no splitting into
  // lines.
  const Json a = Json::parse(reduced.out), b = Json::parse(whole.out);
  // The size reported is the file's, not that of the reduced decode, which would be 650 × 450.
  // Boxes and landmarks must be in the same full-size pixels.
  EXPECT_EQ(a["width"], 2600);
  EXPECT_EQ(a["height"], 1800);
  ASSERT_EQ(a["faces"].size(), 1u);
  ASSERT_EQ(b["faces"].size(), 1u);
  const Json& face = a["faces"][0];
  // The landmark at (201, 105) in the photo is expected at (1203, 465) here. The tolerance of 12
  // is the 4 pixels of the unscaled test times three.
  EXPECT_NEAR(face["landmarks"][0][0].get<double>(), 600 + 201 * 3, 12);
  EXPECT_NEAR(face["landmarks"][0][1].get<double>(), 150 + 105 * 3, 12);
  // The two decodes agree to about a pixel of the detector's frame (4 here).
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(face["box"][i].get<double>(), b["faces"][0]["box"][i].get<double>(), 6) << i;
}

TEST_F(ClientBatch, OutputIsTheSameWhateverTheNumberOfHelpers) {
  // A slow RAW decode first, so later inputs finish before it under -j 4.
  std::vector<std::string> inputs{sample("canon_eos-550d_magiclantern.dng")};
  for (int i = 0; i < 4; ++i)
    for (const auto& file : {sample("skimage_astronaut.png"), wide_astronaut(), sample("skimage_coffee.png"),
                             (dir_ / "missing.png").string()})
      inputs.push_back(file);
  // Runs the same 17 inputs, the RAW file and four rounds of four, with nothing but the `-j` value
  // changed.
  const auto run_with = [&](const std::string& jobs) {
    std::vector<std::string> args{"faces", "--json", "-j", jobs};
    args.insert(args.end(), inputs.begin(), inputs.end());
    return run_client(args, env());
  };
  const ClientRun one = run_with("1");
  const ClientRun four = run_with("4");
  // The missing file appears in each round, so both runs end with 1, and the comparison below
  // covers error lines as well as results.
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(four.status, 1);
  // The comparison is byte for byte. It would also hold if both runs shared one wrong order, so
  // the loop below checks the order against the inputs.
  EXPECT_EQ(four.out, one.out);
  const auto lines = json_lines(four.out);
  ASSERT_EQ(lines.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(lines[i]["file"], inputs[i]) << i;
}

// Status 0 means that each input was done, 1 that at least one input failed, and 2 that the
// command line itself was wrong.
TEST_F(ClientBatch, ExitStatusSaysWhetherAnythingFailed) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string photo = sample("skimage_coffee.png");
  const std::vector<Case> cases{
      {"every input done", {"faces", "--json", photo, photo}, 0, ""},
      {"one input failed", {"faces", "--json", photo, not_a_picture_}, 1, "lumaret faces: 1 of 2 inputs failed"},
      {"no inputs", {"faces", "--json"}, 2, "see lumaret faces --help"},
      {"-j of 0", {"faces", "--json", "-j", "0", photo}, 2, "--jobs wants a whole number from 1 to 64, not `0`"},
      {"-j without a number", {"faces", "--json", "-jx", photo}, 2, "--jobs wants a whole number from 1 to 64, not `x`"},
      {"\"-\" among paths", {"faces", "--json", "-", photo}, 2, "must be the only argument"},
      {"three words without --json", {"faces", photo, photo, photo}, 2, "wants PHOTO OUT.png, or --json"},
      {"--draw without --json", {"faces", "--draw", dir_.path().string(), photo, "out.png"}, 2, "--draw goes with --json"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const ClientRun run = run_client(row.args, env());
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr(row.err));
  }
}

TEST_F(ClientBatch, PathsFromStandardInput) {
  // The `-` word makes the client read its paths from standard input, which this test feeds in two
  // steps to show that answers do not wait for the end of the list.
  PipeDriver client(program_path("lumaret"), env(), std::chrono::seconds(120), {"faces", "--json", "-j", "2", "-"});
  client.send(sample("skimage_astronaut.png"));
  // The first answer comes while standard input is still open.
  const auto first = client.read_line();
  ASSERT_TRUE(first);
  EXPECT_EQ(Json::parse(*first)["faces"].size(), 1u);
  // A blank line, a line of spaces, a line ended in CR LF, and none at the end.
  client.write("\n   \n" + sample("skimage_coffee.png") + "\r\n" + not_a_picture_);
  // The last path has no newline, so the end of input is what completes it.
  client.close_input();
  std::vector<Json> rest;
  while (auto line = client.read_line()) rest.push_back(Json::parse(*line));
  EXPECT_EQ(client.wait(), 1);
  // Of the four pieces written, the blank line and the line of spaces give no record. The other
  // two give one each.
  ASSERT_EQ(rest.size(), 2u);
  // The path comes back without the CR, so it was stripped before the file was opened.
  EXPECT_EQ(rest[0]["file"], sample("skimage_coffee.png"));
  EXPECT_EQ(rest[1]["file"], not_a_picture_);
  EXPECT_TRUE(rest[1].contains("error"));
}

// Until standard input has ended, nobody knows how long the list is: the
// progress line counts, and shows a share only once the list is whole.
TEST_F(ClientBatch, ProgressFromStandardInputCountsUntilTheListEnds) {
  // The progress line is drawn for a terminal, so the client is started through the shell command
  // that `terminal` supplies, while its JSON lines are still read from the driver.
  Terminal terminal(100);
  PipeDriver client("/bin/sh", env(), std::chrono::seconds(120),
                    terminal.command(program_path("lumaret"), {"faces", "--json", "-j", "1", "-"}));
  client.send(sample("skimage_coffee.png"));
  // Waiting for the first record means one photo is done before the progress text is examined,
  // while the list is still open.
  ASSERT_TRUE(client.read_line());
  EXPECT_TRUE(terminal.wait_for("photos 1 done, 1 read")) << terminal.text();
  EXPECT_EQ(terminal.text().find('%'), std::string::npos) << terminal.text();
  client.send(sample("skimage_coffee.png"));
  client.close_input();
  // Reads the remaining records up to the end of output before waiting for the exit status.
  while (client.read_line()) {
  }
  EXPECT_EQ(client.wait(), 0);
  const auto shown = frames(terminal.finish());
  ASSERT_FALSE(shown.empty());
  EXPECT_THAT(shown.back(), HasSubstr("100% 2/2"));
}

TEST_F(ClientBatch, CtrlCEndsTheHelpersAndLeavesWholeLines) {
  PipeDriver client(program_path("lumaret"), env(), std::chrono::seconds(120), {"faces", "--json", "-j", "3", "-"});
  // More inputs than the batch reads ahead; standard input stays open.
  std::string paths;
  // Forty paths with three helpers leave plenty of work unfinished when the signal arrives after
  // the first record.
  for (int i = 0; i < 40; ++i) paths += wide_astronaut() + "\n";
  client.write(paths);
  // The first record shows that a helper is already at work, so the list of children taken next is
  // not empty merely because it was taken too early.
  ASSERT_TRUE(client.read_line());
  // The children have to be listed before the signal: once the client has gone, they can no longer
  // be found by its process id.
  const std::vector<int> helpers = children_of(client.pid());
  EXPECT_FALSE(helpers.empty());
  ::kill(client.pid(), SIGINT);
  // The remainder is taken as raw bytes, up to 16 MiB, so that a last line without its newline
  // stays visible to the check below.
  const auto rest = client.read_bytes(1 << 24);
  const int status = client.wait();
  EXPECT_EQ(status, 1);
  // The list's length is not known yet: the count is of the paths read.
  EXPECT_THAT(client.stderr_text(), testing::ContainsRegex("lumaret faces: stopped by Ctrl-C after [0-9]+ of the "
                                                           "[0-9]+ inputs read\n"));
  const std::string out(rest.begin(), rest.end());
  EXPECT_TRUE(out.empty() || out.back() == '\n') << out;
  // The inputs are copies of one path with one face. A line with an `error` in place of `faces`,
  // for an input that was interrupted, would fail here.
  for (const auto& line : json_lines(out)) EXPECT_EQ(line["faces"].size(), 1u);
  // Signal 0 delivers nothing and just tests whether the process exists. A child that has ended
  // but has not been reaped still counts as existing, so the helpers must be gone completely by
  // the time the client exits.
  for (int pid : helpers) EXPECT_NE(::kill(pid, 0), 0) << "helper " << pid << " still runs";
}

// With the inputs as words, Ctrl-C's count is of all of them.
TEST_F(ClientBatch, CtrlCCountsEveryInputGiven) {
  std::vector<std::string> words{"faces", "--json", "-j", "1"};
  for (int i = 0; i < 60; ++i) words.push_back(wide_astronaut());
  PipeDriver client(program_path("lumaret"), env(), std::chrono::seconds(120), words);
  client.close_input();
  // Waits until the batch is under way. With one helper and 60 inputs, most of the list is still
  // to do when the signal is sent.
  ASSERT_TRUE(client.read_line());
  ::kill(client.pid(), SIGINT);
  while (client.read_line()) {
  }
  EXPECT_EQ(client.wait(), 1);
  EXPECT_THAT(client.stderr_text(), testing::ContainsRegex("stopped by Ctrl-C after [0-9]+ of 60 inputs\n"));
}

TEST_F(ClientBatch, DrawWritesOnePicturePerInputUnderItsOwnName) {
  // A second file with the same name in another folder, so that two inputs ask for the same
  // drawing name.
  const auto other = dir_ / "other";
  std::filesystem::create_directories(other);
  std::filesystem::copy_file(sample("skimage_astronaut.png"), other / "skimage_astronaut.png");
  const auto drawn = dir_ / "drawn";
  const ClientRun run = run_client({"faces", "--json", "--draw", drawn.string(), sample("skimage_astronaut.png"),
                                    (other / "skimage_astronaut.png").string(), sample("skimage_coffee.png")},
                                   env());
  ASSERT_EQ(run.status, 0) << run.err;
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(drawn)) names.insert(entry.path().filename().string());
  // Comparing the whole set also rules out extra files, such as a temporary one left in the
  // folder.
  EXPECT_EQ(names, (std::set<std::string>{"skimage_astronaut.png", "skimage_astronaut-2.png", "skimage_coffee.png"}));
  auto picture = client::read_image((drawn / "skimage_astronaut-2.png").string());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 512);
  // The outline of a box of about 91 × 111 pixels has roughly 400 pixels for each pixel of line
  // thickness, so a few stray pixels of this colour are not enough.
  EXPECT_GT(count_colour(*picture, {0, 255, 128}, 0), 400u);  // the box

  // Without --draw nothing is written beside the inputs or here.
  const auto before = std::distance(std::filesystem::directory_iterator(dir_.path()), {});
  ASSERT_EQ(run_client({"faces", "--json", sample("skimage_astronaut.png")}, env()).status, 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), before);
}

// A drawing never replaces a file: it takes the next free name and its
// record says which. An input that is one of the batch's drawings, written
// or not yet, is that input's error, never read as a photo.
TEST_F(ClientBatch, DrawingsTakeFreeNamesAndAreNeverInputs) {
  const auto here = dir_ / "here";
  std::filesystem::create_directories(here);
  // `b.jpg` and `beach.jpg` hold the photo with a face, and `b.png` and `beach.png` the one
  // without. Each PNG occupies the name that the drawing of its JPEG neighbour would take first.
  std::filesystem::copy_file(sample("skimage_astronaut.png"), here / "b.jpg");  // a PNG under a JPEG name
  std::filesystem::copy_file(sample("skimage_coffee.png"), here / "b.png");
  std::filesystem::copy_file(sample("skimage_coffee.png"), here / "beach.png");
  std::filesystem::copy_file(sample("skimage_astronaut.png"), here / "beach.jpg");
  // Digests taken before the first run and compared after each case, to show that neither PNG was
  // overwritten by a drawing.
  const std::string coffee_sha = file_sha256(here / "b.png"), beach_sha = file_sha256(here / "beach.png");
  struct Case {
    const char* name;
    std::vector<std::string> words;  // after --json --draw here
    std::string input;               // standard input
    std::vector<std::pair<std::string, std::string>> lines;  // file, drawing or "error: ..."
  } cases[] = {
      {"an unrelated file of the drawing's name", {"beach.jpg"}, "", {{"beach.jpg", "./beach-2.png"}}},
      {"the list names the file the plain name would take", {"-"}, "b.jpg\nb.png\n",
       {{"b.jpg", "./b-2.png"}, {"b.png", "./b-3.png"}}},
      {"an input that is a drawing of the batch", {"-"}, "b.jpg\n./b-2.png\n",
       {{"b.jpg", "./b-2.png"}, {"./b-2.png", "error: ./b-2.png is the drawing of b.jpg in this batch, not an input"}}},
      {"an input not there yet, as words", {"b.jpg", "b-2.png"}, "",
       {{"b.jpg", "./b-3.png"}, {"b-2.png", "error: reading b-2.png: No such file or directory"}}},
  };
  // Each case starts again from the four seeded files. Names with a '-' are drawings of earlier
  // cases and are removed, since a leftover `b-2.png` would push the next drawing to `b-3.png`.
  // Seeded names must therefore have no '-'.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(here))
      if (entry.path().filename().string().find('-') != std::string::npos) std::filesystem::remove(entry.path());
    // The client runs from `here`, the list on its standard input.
    std::vector<std::string> words{"-c", R"(cd "$1" && printf "$2" | "$0" faces --json -j 1 --draw . "${@:3}")",
                                   program_path("lumaret"), here.string(), c.input};
    words.insert(words.end(), c.words.begin(), c.words.end());
    PipeDriver client("/bin/bash", env(), std::chrono::seconds(120), words);
    client.close_input();
    std::string out;
    while (auto line = client.read_line()) out += *line + "\n";
    // The exit status is not compared, because some cases contain a failing input and others do
    // not; the records below tell them apart.
    client.wait();
    const auto lines = json_lines(out);
    ASSERT_EQ(lines.size(), c.lines.size()) << out << client.stderr_text();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i]["file"], c.lines[i].first);
      if (c.lines[i].second.starts_with("error: ")) {
        // `error: ` is 7 characters long, so `substr(7)` leaves the message. The message is
        // compared in full, not as a part.
        EXPECT_EQ(lines[i].value("error", ""), c.lines[i].second.substr(7));
      } else {
        EXPECT_EQ(lines[i].value("drawing", ""), c.lines[i].second);
        // `b.png` is the one input drawn here that has no face; the others that reach this branch
        // are the photo with one.
        EXPECT_EQ(lines[i]["faces"].size(), std::string(c.lines[i].first).find("b.png") == 0 ? 0u : 1u);
        EXPECT_TRUE(std::filesystem::exists(here / c.lines[i].second));
      }
    }
    EXPECT_EQ(file_sha256(here / "b.png"), coffee_sha);
    EXPECT_EQ(file_sha256(here / "beach.png"), beach_sha);
  }
}

// A model that cannot be had is tried once per helper, not once per input:
// each input still gets its error line, and standard error tells the
// model's error and its cause once.
TEST(ClientBatchModels, AModelThatCannotBeHadIsTriedOncePerHelper) {
  TempDir dir;
  HttpsServer server;
  // The server answers the model's address with 404, so the model can never be fetched and the
  // number of requests shows how often it was tried.
  server.fail("/yunet.onnx", 404);
  const auto manifest =
      server.write_manifest({{"face_detection_yunet_2023mar.onnx", {server.url("/yunet.onnx"), std::string(64, '0')}}});
  std::vector<std::string> words{"faces", "--json", "-j", "2"};
  // Twelve readable pictures, so a try per input would mean twelve requests. With the missing file
  // added below, 13 lines are expected.
  for (int i = 0; i < 12; ++i) words.push_back(sample(i % 2 ? "skimage_astronaut.png" : "skimage_coffee.png"));
  words.push_back((dir / "missing.png").string());  // its own error, not the model's
  const ClientRun run = run_client(
      words, {{"LUMARET_MODELS", (dir / "models").string()}, {"LUMARET_MODEL_MANIFEST", manifest.string()}, {"LUMARET_LOG", ""}});
  EXPECT_EQ(run.status, 1);
  const auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 13u) << run.out;
  for (int i = 0; i < 12; ++i) EXPECT_EQ(lines[i].value("error", ""), "face_detection_yunet_2023mar.onnx: download") << i;
  EXPECT_THAT(lines[12].value("error", ""), HasSubstr("No such file or directory"));
  // One try per helper, whatever the number of inputs.
  EXPECT_GE(server.count("/yunet.onnx"), 1u);
  // At most one request for each of the two helpers. The lower bound is 1, since the order in
  // which helpers take inputs is not fixed.
  EXPECT_LE(server.count("/yunet.onnx"), 2u);
  EXPECT_THAT(run.err, testing::StartsWith("lumaret faces: 13 of 13 inputs failed: face_detection_yunet_2023mar.onnx: "
                                           "download\n  cause: download of " + server.url("/yunet.onnx")));
  EXPECT_THAT(run.err, HasSubstr("404"));
  // Counts how often a text occurs in standard error, moving on one character after each match.
  // The summary and the cause must each occur exactly once, although 12 inputs failed for the same
  // reason.
  const auto times = [&](const std::string& words) {
    std::size_t n = 0;
    for (auto at = run.err.find(words); at != std::string::npos; at = run.err.find(words, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(times("lumaret faces: "), 1u) << run.err;
  EXPECT_EQ(times("  cause: "), 1u) << run.err;
}

TEST(DrawName, LaterInputsWithTheSameStemAreNumbered) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[]{
      {"a/photo.jpg", "out/photo.png"},    {"b/photo.png", "out/photo-2.png"}, {"photo-2.jpg", "out/photo-2-2.png"},
      {"c/photo", "out/photo-3.png"},      {"/", "out/picture.png"},          {"archive.tar.gz", "out/archive.tar.png"},
  };
  // The names already given are shared by the rows, so their order matters. `b/photo.png` gets
  // `photo-2`, then `photo-2.jpg` finds its own stem taken and becomes `photo-2-2`, and `c/photo`
  // goes on to `photo-3`. A path without a stem falls back to `picture`, and only the last
  // extension is dropped, so `archive.tar.gz` gives `archive.tar`.
  std::set<std::string> used;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(client::draw_name("out", row.path, used), row.expected);
  }
}

TEST_F(ClientBatch, KelvinGivesEachRawFileItsWhiteBalance) {
  const ClientRun run = run_client({"kelvin", "--json", "-j", "2", sample("canon_eos-550d_magiclantern.dng"),
                                    (dir_ / "missing.dng").string(), not_a_picture_},
                                   env());
  EXPECT_EQ(run.status, 1) << run.err;
  const auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  // The helper's own digits, as numbers.
  EXPECT_THAT(run.out, HasSubstr(R"("temperature":5301.0317,"tint":33.062355})"));
  // Exact equality is sound here: the same decimal digits are converted to the same double on both
  // sides.
  EXPECT_EQ(lines[0]["temperature"].get<double>(), 5301.0317);
  EXPECT_THAT(lines[1]["error"].get<std::string>(), HasSubstr("no such file"));
  EXPECT_THAT(lines[2]["error"].get<std::string>(), HasSubstr("neither a picture format the client reads"));
}

TEST_F(ClientBatch, PeopleComparesEveryPairOfFacesAcrossThePhotos) {
  // A small probe model is placed under the recognition model's file name. The manifest below
  // gives the probe's own digest, so the copy in place can be verified.
  std::filesystem::copy_file(fixture("sface_probe.onnx"), models_ / "face_recognition_sface_2021dec.onnx");
  const auto manifest = dir_ / "manifest.json";
  std::ofstream(manifest) << R"({"files":{"face_recognition_sface_2021dec.onnx":{"url":"https://127.0.0.1:9/s.onnx","sha256":")"
                          << file_sha256(fixture("sface_probe.onnx")) << "\"}}}\n";
  // Passes its own variables because `env()` names no manifest.
  const ClientRun run =
      run_client({"people", "--json", "-j", "2", sample("skimage_astronaut.png"), sample("skimage_coffee.png"),
                  not_a_picture_, wide_astronaut()},
                 {{"LUMARET_MODELS", models_.string()}, {"LUMARET_MODEL_MANIFEST", manifest.string()}});
  EXPECT_EQ(run.status, 1) << run.err;
  const auto lines = json_lines(run.out);
  // One line for each of the four inputs, then a last line with the similarities, which can be
  // written once the faces of each photo are known.
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[0]["faces"].size(), 1u);
  EXPECT_EQ(lines[1]["faces"], Json::array());
  EXPECT_TRUE(lines[2].contains("error"));
  EXPECT_EQ(lines[3]["faces"].size(), 1u);
  // One pair: the first photo's face and the fourth's, the same face.
  const Json& pairs = lines[4]["similarities"];
  // Two faces were found in all, so there is one pair. n faces would give n(n-1)/2 pairs, with no
  // face compared to itself and no pair told twice.
  ASSERT_EQ(pairs.size(), 1u) << lines[4].dump();
  EXPECT_EQ(pairs[0]["a"], (Json{{"file", sample("skimage_astronaut.png")}, {"input", 0}, {"face", 0}}));
  // `input` is the position among the words given, counting the photo without faces and the file
  // that failed, so the fourth input is 3. `face` counts within its own photo.
  EXPECT_EQ(pairs[0]["b"], (Json{{"file", wide_astronaut()}, {"input", 3}, {"face", 0}}));
  EXPECT_NEAR(pairs[0]["similarity"].get<double>(), 1.0, 0.01);
}

TEST_F(ClientBatch, ModelsAsJsonLines) {
  const ClientRun run = run_client({"models", "--json"}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = json_lines(run.out);
  ASSERT_FALSE(lines.empty());
  std::map<std::string, Json> by_name;
  // Indexed by name so that the checks do not depend on the order of the lines.
  for (const auto& line : lines) by_name[line["extension"]] = line;
  ASSERT_TRUE(by_name.contains("faces"));
  // The fixture installs just the detector, so `faces` is in place and `people` is not. A name
  // missing from the output would give a null record here, which fails the comparison without
  // throwing.
  EXPECT_EQ(by_name["faces"]["installed"], true);
  EXPECT_EQ(by_name["faces"]["removable"], false);
  EXPECT_EQ(by_name["people"]["installed"], false);
  // The size is a plain number in JSON, without the unit that the table for people prints after
  // it.
  EXPECT_TRUE(by_name["expand"]["download_mib"].is_number_unsigned());
  EXPECT_EQ(by_name["faces"]["source"], "built-in");
}

}  // namespace
}  // namespace lumaret::test
