// What the client writes, whatever the names and the streams: names that
// are not UTF-8 in JSON lines and in requests to the RAW helper, outputs that
// would be an input, outputs that fail half-way, and a standard output that
// cannot be written.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "lumaret-client/json_out.h"
#include "lumaret-client/output_file.h"
#include "lumaret-core/utf8.h"
#include "tests/client/client_support.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

// Base64 as OpenSSL writes it: the reference for the client's own.
std::string openssl_base64(std::string_view bytes) {
  // Four characters for each three bytes begun, and one more for the NUL that EVP_EncodeBlock
  // writes after them. Five bytes need 4 * (7 / 3) + 1 = 9; the call returns 8, without the NUL,
  // and the resize cuts it off.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Each line must be a whole JSON value by itself. An empty line throws as well, so a stray newline
// between records fails the test that calls this.
std::vector<Json> json_lines(const std::string& out) {
  std::vector<Json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));  // throws on bad JSON
  return lines;
}

TEST(JsonOut, ANameIsAStringWhenItIsUtf8AndItsBytesOtherwise) {
  struct Case {
    const char* name;
    std::string bytes;
    bool plain;
  } cases[] = {
      {"ASCII", "photos/a.png", true},
      {"UTF-8 accents and a CJK name", "fotos/caf\xc3\xa9/\xe5\x86\x99\xe7\x9c\x9f.jpg", true},
      {"empty", "", true},
      {"a Latin-1 byte", "lat\xe9.nef", false},
      {"0xff", "bad\xff.png", false},
      {"an overlong slash", "a\xc0\xaf.png", false},
      {"a surrogate", "s\xed\xa0\x80.png", false},
      {"a cut sequence at the end", "cut\xe2\x82", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json value = client::name_json(c.bytes);
    if (c.plain) {
      EXPECT_EQ(value, Json(c.bytes));
    } else {
      // The inner parentheses keep the preprocessor from splitting the braced list at its comma
      // into further macro arguments. The expected value is an object with the one key "bytes",
      // which a reader can tell from a plain string by its type.
      EXPECT_EQ(value, (Json{{"bytes", openssl_base64(c.bytes)}}));
    }
    // It always dumps, and reads back.
    EXPECT_EQ(Json::parse(client::json_text(Json{{"file", value}}))["file"], value);
  }
  // Lengths 0 to 5 meet each kind of padding: "a" ends in two "=", "ab" in one and "abc" in none.
  // The last value has only bytes above 0x7f, which go wrong if a char is widened with its sign,
  // and its first three encode to "//79", reaching the end of the alphabet.
  for (const std::string bytes : {"", "a", "ab", "abc", "abcd", "\xff\xfe\xfd\xfc\xfb"})
    EXPECT_EQ(client::base64(bytes), openssl_base64(bytes)) << bytes;
}

TEST(JsonOut, ADumpNeverThrows) {
  // A string that bypassed name_json: written with U+FFFD, not an abort.
  const Json line{{"error", std::string("reading bad\xff.png")}};
  // Declared outside the macro, whose statement runs in a block of its own, so that the text can
  // still be compared afterwards. By default the JSON library's dump throws on a string that is
  // not UTF-8.
  std::string text;
  ASSERT_NO_THROW(text = client::json_text(line));
  EXPECT_EQ(text, "{\"error\":\"reading bad\xef\xbf\xbd.png\"}");
  EXPECT_EQ(client::message_json("no\xe9"), Json("no\xef\xbf\xbd"));
}

TEST(OutputFile, AFileIsReplacedWholeOrNotAtAll) {
  TempDir dir;
  const auto target = dir / "out.png";
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
  ASSERT_TRUE(client::write_file_whole(target.string(), bytes));
  EXPECT_EQ(read_bytes(target), bytes);

  // An old file keeps its permissions; a link is written through.
  ::chmod(target.c_str(), 0640);
  std::filesystem::create_symlink(target, dir / "link.png");
  // One byte replaces five, so anything left of the old content would show in the comparison
  // below. The link must stay a link, with the new byte in the file it points to.
  ASSERT_TRUE(client::write_file_whole((dir / "link.png").string(), std::vector<std::uint8_t>{9}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.png"));
  EXPECT_EQ(read_bytes(target), std::vector<std::uint8_t>{9});
  struct stat status {};
  ::stat(target.c_str(), &status);
  // The mask drops the file type bits and keeps the permission bits. 0640 was set by hand above,
  // so a replacement that simply took a new file's default mode would normally differ from it.
  EXPECT_EQ(status.st_mode & 07777, 0640u);

  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string message;
  } cases[] = {
      {"a folder that is not there", dir / "none" / "out.png",
       "writing " + (dir / "none" / "out.png").string() + ": No such file or directory"},
      {"a folder", dir.path(), "writing " + dir.path().string() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto written = client::write_file_whole(c.path.string(), bytes);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().one_line(), c.message);
  }
  // Nothing but the two names is left behind: no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(OutputFile, TheSameFileByAnyName) {
  TempDir dir;
  write_file(dir / "a.png", "a");
  std::filesystem::create_hard_link(dir / "a.png", dir / "hard.png");
  std::filesystem::create_directory(dir / "sub");
  // The second name differs in both folder and file part: ".." is resolved through "sub", which
  // therefore has to exist, and "hard.png" is a second directory entry for the same file.
  // Comparing the paths as text would miss it.
  EXPECT_TRUE(client::same_file((dir / "a.png").string(), (dir / "sub" / ".." / "hard.png").string()));
  EXPECT_FALSE(client::same_file((dir / "a.png").string(), (dir / "missing.png").string()));
  // Same content, another file: what counts is the file's identity, not its bytes. The missing
  // file above gives false rather than an error.
  write_file(dir / "b.png", "a");
  EXPECT_FALSE(client::same_file((dir / "a.png").string(), (dir / "b.png").string()));
}

// How a run's standard output is connected.
enum class Stdout { Pipe, DevFull, Closed, ClosedEarly, SizeLimit, SizeLimitOnly, SizeLimitToFile };

// Runs the client with its standard output wired as asked and gives back the same ClientRun as
// run_client. The plain pipe needs no shell; every other wiring is a bash script looked up in the
// map, and a value without a script makes at() throw.
ClientRun run_wired(Stdout wiring, const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  if (wiring == Stdout::Pipe) return run_client(args, env);
  // bash runs the client ("$0") with its standard output, or its file size
  // limit, set up as the row wants.
  const std::map<Stdout, std::string> scripts{
      {Stdout::DevFull, R"(exec "$0" "$@" >/dev/full)"},
      {Stdout::Closed, R"(exec "$0" "$@" >&-)"},
      // The reader takes one byte and goes: the client meets EPIPE.
      {Stdout::ClosedEarly, R"("$0" "$@" | head -c 1 >/dev/null; exit "${PIPESTATUS[0]}")"},
      // Files may not grow past 8 KiB; SIGXFSZ ignored, so writes fail with EFBIG.
      {Stdout::SizeLimit, R"(ulimit -f 8; trap '' XFSZ; exec "$0" "$@")"},
      // The same limit with the signal as a shell leaves it: the client
      // itself must not die of it.
      {Stdout::SizeLimitOnly, R"(ulimit -f 8; exec "$0" "$@")"},
      // Standard output into a file under the limit, shown afterwards.
      {Stdout::SizeLimitToFile, R"(ulimit -f 8; "$0" "$@" >"$TMPDIR/../lines"; s=$?; cat "$TMPDIR/../lines"; exit $s)"},
  };
  // After "-c" and the script, bash takes the next word as $0 and the rest as "$@". The arguments
  // are thus never parsed as shell text, and names with spaces or bytes that are not UTF-8 reach
  // the client unchanged.
  std::vector<std::string> words{"-c", scripts.at(wiring), program_path("lumaret")};
  words.insert(words.end(), args.begin(), args.end());
  PipeDriver shell("/bin/bash", env, std::chrono::seconds(300), words);
  shell.close_input();
  ClientRun run;
  while (auto line = shell.read_line()) run.out += *line + "\n";
  // The output is read to its end before the wait: a program blocked on a full pipe would never
  // exit. Each line read gets its newline back, so run.out ends in one even if the program's last
  // line did not.
  run.status = shell.wait();
  run.err = shell.stderr_text();
  return run;
}

// A private folder for each test, with the models in one subfolder and TMPDIR in another. dir_ has
// to stay declared before models_ and tmp_, because their initialisers use it and members are
// initialised in the order of declaration.
class ClientOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(models_);
    std::filesystem::create_directories(tmp_);
    // The face detector is put in the folder that LUMARET_MODELS names, so the faces rows find it
    // already in place.
    std::filesystem::copy_file(sample("face_detection_yunet_2023mar.onnx"), models_ / "face_detection_yunet_2023mar.onnx");
  }
  std::map<std::string, std::string> env() const {
    // TMPDIR belongs to this test alone, which is what lets it demand an empty folder after every
    // run. The size limit script also relies on its place: "$TMPDIR/../lines" is "lines" in dir_.
    return {{"LUMARET_MODELS", models_.string()}, {"LUMARET_MODEL_MANIFEST", ""}, {"TMPDIR", tmp_.string()}};
  }
  std::string copy(const std::string& from, const std::string& name) {
    const auto to = dir_ / name;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return to.string();
  }
  TempDir dir_;
  std::filesystem::path models_ = dir_ / "models";
  std::filesystem::path tmp_ = dir_ / "tmp";
};

// One table of runs over one shared folder. The rows run in order and see each other's files, so a
// row that makes a file of its own removes it in its check, and old.png must come through every
// refused or failed write unchanged. A new row should leave the photo, old.png and the absence of
// new.png as they are.
TEST_F(ClientOutput, OddNamesSameFilesAndLostOutput) {
  const std::string photo = copy(sample("skimage_astronaut.png"), "astronaut.png");
  const std::string coffee = copy(sample("skimage_coffee.png"), "coffee.png");
  // The same picture as astronaut.png under a name with a byte that UTF-8 does not allow, so its
  // result is known: one face.
  const std::string bad_png = copy(sample("skimage_astronaut.png"), "bad\xff.png");
  const std::string latin_raw = copy(sample("canon_eos-550d_magiclantern.dng"), "lat\xe9.dng");
  const std::string missing = (dir_ / "none\xff.png").string();
  const std::string mask = copy(sample("skimage_coffee.png"), "mask.png");
  std::filesystem::create_symlink(photo, dir_ / "link.png");
  const std::string link = (dir_ / "link.png").string();
  const std::string out = (dir_ / "out.png").string();
  const std::string old_out = copy(sample("skimage_coffee.png"), "old.png");
  // Taken before any run. The photo's digest is compared after every row, the one of old.png in
  // the rows that name it as an output.
  const std::string photo_sha = file_sha256(photo), old_sha = file_sha256(old_out);
  const std::string fresh = (dir_ / "new.png").string();
  const std::string old_link = (dir_ / "old-link.png").string();
  std::filesystem::create_symlink(old_out, old_link);
  const std::string dangling = (dir_ / "dangling.png").string();
  // The target is relative, so it is resolved from the link's own folder, dir_, where no such file
  // exists yet.
  std::filesystem::create_symlink("made-by-link.png", dangling);
  std::vector<std::string> many{"faces", "--json", "-j", "2"};
  for (int i = 0; i < 24; ++i) many.push_back(coffee);
  const std::string drawings = (dir_ / "drawings").string();
  std::vector<std::string> drawn{"faces", "--json", "-j", "2", "--draw", drawings};
  // Photo and coffee alternate, three times each, so the drawings in one folder also compete for
  // the same names.
  for (int i = 0; i < 6; ++i) drawn.push_back(i % 2 ? coffee : photo);
  std::vector<std::string> long_list{"faces", "--json", "-j", "2"};
  // 120 lines have to pass 8192 bytes, which takes 69 bytes a line. Each record holds the path
  // twice, once in base64 and once in the message, and the fixed text around them is already about
  // that long. A missing file also costs no detection.
  for (int i = 0; i < 120; ++i) long_list.push_back(missing);

  const auto file_of = [](const Json& line) { return line.at("file"); };
  // The expected "file" value for a name that is not UTF-8. The whole path is encoded, not just
  // the part that holds the odd byte.
  const auto bytes_of = [](const std::string& path) { return Json{{"bytes", openssl_base64(path)}}; };
  struct Case {
    const char* name;
    Stdout wiring;
    std::vector<std::string> args;
    // In these rows 2 goes with an output that clashes with an input or another output, and 1 with
    // a run in which something failed. A reader that leaves early counts as neither: that row
    // expects 0 and a silent standard error.
    int status;
    std::string err;  // standard error: exactly, or its start when it ends in "…"
    // May be left empty as {}, and is then skipped. The lambdas capture the locals above by
    // reference, which holds because the table is used up within this function.
    std::function<void(const ClientRun&)> check;
  };
  const std::vector<Case> cases{
      {"faces --json, a name that is not UTF-8 among others", Stdout::Pipe, {"faces", "--json", photo, bad_png, coffee}, 0, "",
       [&](const ClientRun& run) {
         const auto lines = json_lines(run.out);
         ASSERT_EQ(lines.size(), 3u);
         EXPECT_EQ(file_of(lines[0]), photo);
         EXPECT_EQ(file_of(lines[1]), bytes_of(bad_png));
         // Finding the face proves that the file was opened by its exact bytes, not merely listed.
         EXPECT_EQ(lines[1]["faces"].size(), 1u);
         EXPECT_EQ(file_of(lines[2]), coffee);
       }},
      {"faces --json, a missing name that is not UTF-8", Stdout::Pipe, {"faces", "--json", missing, photo}, 1,
       "lumaret faces: 1 of 2 inputs failed\n",
       [&](const ClientRun& run) {
         // The failed input gets a record in its own place and the photo after it is still
         // handled. Only the summary on standard error and the status tell of the failure as a
         // whole.
         const auto lines = json_lines(run.out);
         ASSERT_EQ(lines.size(), 2u);
         EXPECT_EQ(file_of(lines[0]), bytes_of(missing));
         // The message quotes the name as text; the exact name is in "file".
         EXPECT_EQ(lines[0]["error"], "reading " + utf8_lossy(missing) + ": No such file or directory");
       }},
      {"kelvin --json, a Latin-1 name", Stdout::Pipe, {"kelvin", "--json", latin_raw, photo}, 1,
       "lumaret kelvin: 1 of 2 inputs failed\n",
       [&](const ClientRun& run) {
         const auto lines = json_lines(run.out);
         ASSERT_EQ(lines.size(), 2u);
         EXPECT_EQ(file_of(lines[0]), bytes_of(latin_raw));
         // The same reading as in the text row below, 5301.0317, which is 0.0017 away and within
         // the tolerance. The PNG beside it is the one input of two that fails.
         EXPECT_NEAR(lines[0]["temperature"].get<double>(), 5301.03, 0.01);
         // The helper's refusal names the file the user gave, not a link.
         EXPECT_EQ(lines[1]["error"].get<std::string>().find(tmp_.string()), std::string::npos) << lines[1];
       }},
      {"kelvin, a Latin-1 name", Stdout::Pipe, {"kelvin", latin_raw}, 0, "",
       [&](const ClientRun& run) { EXPECT_EQ(run.out, latin_raw + ": 5301.0317 K, tint 33.062355\n"); }},
      {"raw, a Latin-1 name", Stdout::Pipe, {"raw", "--size", "400", latin_raw, out}, 0, "",
       [&](const ClientRun& run) {
         // 400 is the longer side and the other follows the proportions: 1156 * 400 / 1734 =
         // 266.7, rounded to 267.
         EXPECT_THAT(run.out, StartsWith(latin_raw + ": 400×267 of 1734×1156 at (0, 0)"));
         auto written = client::read_image(out);
         ASSERT_TRUE(written);
         EXPECT_EQ(written->width, 400);
       }},
      {"faces, the output is the input", Stdout::Pipe, {"faces", photo, photo}, 2,
       "lumaret faces: " + photo + " is both an input and an output; give the output another name (see lumaret faces --help)\n",
       {}},
      {"faces, the output is a link to the input", Stdout::Pipe, {"faces", photo, link}, 2,
       "lumaret faces: " + link + " is the same file as the input " + photo + "; give the output another name…", {}},
      {"remove, the output is the mask", Stdout::Pipe, {"remove", photo, mask, mask}, 2,
       "lumaret remove: " + mask + " is both an input and an output…", {}},
      // Two outputs that are one file: one would be lost. Nothing is written.
      {"masks, the mask written over the overlay", Stdout::Pipe,
       {"masks", "--point", "0.5,0.5", "--mask-out", fresh, photo, fresh}, 2,
       "lumaret masks: " + fresh + " is named twice as an output; give each output its own name (see lumaret masks --help)\n",
       [&](const ClientRun&) { EXPECT_FALSE(std::filesystem::exists(fresh)); }},
      {"masks, one new file spelled two ways", Stdout::Pipe,
       {"masks", "--point", "0.5,0.5", "--mask-out", (dir_ / "tmp" / ".." / "new.png").string(), photo, fresh}, 2,
       "lumaret masks: " + fresh + " and " + (dir_ / "tmp" / ".." / "new.png").string() + " are the same file…",
       [&](const ClientRun&) { EXPECT_FALSE(std::filesystem::exists(fresh)); }},
      {"denoise, the preview before through a link to the output", Stdout::Pipe,
       {"denoise", "--before", old_link, latin_raw, old_out}, 2,
       "lumaret denoise: " + old_out + " and " + old_link + " are the same file…",
       [&](const ClientRun&) { EXPECT_EQ(file_sha256(old_out), old_sha); }},
      // A dangling link is written through: the file it names is made.
      {"faces, the output a dangling link", Stdout::Pipe, {"faces", photo, dangling}, 0, "",
       [&](const ClientRun&) {
         // The link itself must survive, with the picture at the name it points to. Removing that
         // file leaves the link dangling again, as the row found it.
         EXPECT_TRUE(std::filesystem::is_symlink(dangling));
         EXPECT_TRUE(client::read_image((dir_ / "made-by-link.png").string()));
         std::filesystem::remove(dir_ / "made-by-link.png");
       }},
      // The drawing takes a free name instead; the record says which.
      {"faces --json --draw into the photos' folder", Stdout::Pipe, {"faces", "--json", "--draw", dir_.path().string(), photo}, 0,
       "",
       [&](const ClientRun& run) {
         const auto lines = json_lines(run.out);
         ASSERT_EQ(lines.size(), 1u);
         // astronaut.png in this folder is the input, so the drawing may not take that name and
         // gets "-2" added. Removing it afterwards frees the name again.
         EXPECT_EQ(lines[0]["drawing"], (dir_ / "astronaut-2.png").string());
         EXPECT_TRUE(client::read_image((dir_ / "astronaut-2.png").string()));
         std::filesystem::remove(dir_ / "astronaut-2.png");
       }},
      {"faces, the table to a full disk", Stdout::DevFull, {"faces", photo, out}, 1,
       "lumaret faces: writing standard output: No space left on device\n",
       [&](const ClientRun&) { EXPECT_TRUE(client::read_image(out)); }},
      {"faces --json to a full disk", Stdout::DevFull, {"faces", "--json", photo}, 1,
       "lumaret faces: writing standard output: No space left on device\n", {}},
      {"models to a full disk", Stdout::DevFull, {"models"}, 1,
       "lumaret models: writing standard output: No space left on device\n", {}},
      {"help to a full disk", Stdout::DevFull, {"--help"}, 1, "lumaret: writing standard output: No space left on device\n", {}},
      // Nothing the client opens may take the closed stream's number.
      {"faces --json with standard output closed", Stdout::Closed, {"faces", "--json", photo, coffee}, 1,
       "lumaret faces: writing standard output: Bad file descriptor\n", {}},
      {"a reader that takes one byte and goes", Stdout::ClosedEarly, many, 0, "", {}},
      {"a drawing larger than the file size limit", Stdout::SizeLimit, {"faces", photo, old_out}, 1,
       "lumaret faces: writing " + old_out + ": File too large\n",
       [&](const ClientRun&) { EXPECT_EQ(file_sha256(old_out), old_sha); }},
      {"the size limit, the signal not ignored by the shell", Stdout::SizeLimitOnly, {"faces", photo, old_out}, 1,
       "lumaret faces: writing " + old_out + ": File too large\n",
       [&](const ClientRun& run) {
         // The write fails part of the way through, and the old picture must still be there whole,
         // not cut at 8 KiB.
         EXPECT_EQ(file_sha256(old_out), old_sha);
         EXPECT_EQ(run.out, "");
       }},
      // Every input's line comes, each drawing too large to write its error.
      {"a batch's drawings over the size limit", Stdout::SizeLimitOnly, drawn, 1, "lumaret faces: 6 of 6 inputs failed\n",
       [&](const ClientRun& run) {
         // All six records have to arrive although every drawing fails: the size limit binds
         // files, and here standard output is a pipe.
         const auto lines = json_lines(run.out);
         ASSERT_EQ(lines.size(), 6u);
         for (const auto& line : lines)
           EXPECT_THAT(line.value("error", ""), ::testing::EndsWith(": File too large")) << line;
         // The check after each row looks only at the names directly in dir_, so the drawings'
         // subfolder is searched here.
         for (const auto& entry : std::filesystem::directory_iterator(drawings))
           EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".lumaret-")));
       }},
      // The file fills up to the limit, in input order, the last line cut
      // where it ends, as on a full disk; the loss is told once.
      {"a batch's lines over the size limit", Stdout::SizeLimitToFile, long_list, 1,
       "lumaret faces: writing standard output: File too large\n",
       [&](const ClientRun& run) {
         // 8 blocks of 1024 bytes: the file is filled exactly to the limit, so the write that
         // crosses it is kept up to the last byte that fits.
         EXPECT_EQ(std::filesystem::file_size(dir_ / "lines"), 8192u);
         std::istringstream in(run.out);
         std::vector<std::string> lines;
         for (std::string line; std::getline(in, line);) lines.push_back(line);
         // Makes sure that the loop below has lines to compare; with none it would pass without
         // testing anything.
         ASSERT_GT(lines.size(), 10u);
         // The last line is left out, since the limit may cut it in the middle and it would not
         // parse. Written as i + 1 < size, the bound cannot wrap around as size - 1 would on an
         // empty list.
         for (std::size_t i = 0; i + 1 < lines.size(); ++i)
           EXPECT_EQ(Json::parse(lines[i]).at("file"), bytes_of(missing)) << i;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientRun run = run_wired(c.wiring, c.args, env());
    EXPECT_EQ(run.status, c.status) << run.err;
    // The mark is several bytes long in UTF-8, so its length is taken from the string and not
    // assumed to be 1. As only the start is compared, the newline count makes sure that the
    // message is still a single line.
    if (c.err.ends_with("…")) {
      EXPECT_THAT(run.err, StartsWith(c.err.substr(0, c.err.size() - std::string("…").size())));
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    } else {
      // An empty expectation is a demand too: those runs must write nothing at all to standard
      // error.
      EXPECT_EQ(run.err, c.err);
    }
    // Calling an empty std::function throws std::bad_function_call, hence the test first. The
    // row's check comes before the common ones below, so what it removes is gone by then.
    if (c.check) c.check(run);
    // The input is never touched, no link folder is left in TMPDIR, and no
    // temporary file beside an output.
    EXPECT_EQ(file_sha256(photo), photo_sha);
    EXPECT_TRUE(std::filesystem::is_empty(tmp_));
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".lumaret-")));
  }
}

}  // namespace
}  // namespace lumaret::test
