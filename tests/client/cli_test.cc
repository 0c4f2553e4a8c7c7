// The client's command line: help, argument errors and unreadable inputs,
// each one clear line on standard error; a wrong command line exits 2 and
// points at --help, a job that fails exits 1.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lumaret-client/commands.h"
#include "tests/client/client_support.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Counts newline characters, so an unterminated last line is not counted: "a\nb\n" gives 2 and "a"
// gives 0. An expectation of 1 therefore also fails for a message that lacks its closing newline.
int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(ClientCli, EveryCommandHasHelp) {
  // The names come from the client's own command table, so a command added there is tested here
  // without an edit.
  for (const auto& command : client::commands()) {
    SCOPED_TRACE(std::string(command.name));
    const ClientRun run = run_client({std::string(command.name), "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, StartsWith("usage: lumaret " + std::string(command.name)));
    EXPECT_THAT(run.out, HasSubstr("--help"));
  }
  const ClientRun overview = run_client({"--help"});
  EXPECT_EQ(overview.status, 0);
  // The two leading spaces tie the match to an indented entry; a name after a single space in
  // running text does not satisfy it.
  for (const auto& command : client::commands()) EXPECT_THAT(overview.out, HasSubstr("  " + std::string(command.name)));
}

TEST(ClientCli, BadCommandLinesGiveOneLineAndStatus2) {
  const std::string photo = sample("skimage_astronaut.png");
  const std::string raw = sample("canon_eos-550d_magiclantern.dng");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"no command", {}, "usage: lumaret COMMAND"},
      {"unknown command", {"frobnicate"}, "lumaret: unknown command `frobnicate`"},
      // Every message of a command starts "lumaret COMMAND: ".
      {"unknown option", {"faces", "--fast", "a.png", "b.png"}, "lumaret faces: unknown option --fast"},
      {"missing argument", {"faces", "a.png"}, "lumaret faces: wants PHOTO OUT.png"},
      {"too many arguments", {"kelvin", "a", "b"}, "lumaret kelvin: wants RAW"},
      {"option without its value", {"remove", "a", "b", "c", "--seed"}, "lumaret remove: --seed wants a value"},
      {"option twice", {"depth", "--colour", "--colour", "a", "b"}, "lumaret depth: --colour given twice"},
      // Values and required options that only the command itself checks.
      {"bad number", {"remove", "--seed", "-3", "a.png", "m.png", "o.png"},
       "lumaret remove: --seed wants a whole number from 0 to 4294967295, not `-3`"},
      {"bad real", {"raw", "--exposure", "bright", "a.dng", "o.png"}, "lumaret raw: --exposure wants a number"},
      {"bad region", {"raw", "--region", "0,0,1", "a.dng", "o.png"}, "lumaret raw: --region wants X,Y,W,H"},
      {"empty region", {"raw", "--region", "0.2,0.2,0,0.5", raw, "o.png"},
       "lumaret raw: --region `0.2,0.2,0,0.5` is empty: W and H must be above 0 and the region must overlap 0…1"},
      {"region beside the picture", {"raw", "--region", "1,0,0.5,0.5", raw, "o.png"},
       "lumaret raw: --region `1,0,0.5,0.5` is empty"},
      {"size 0", {"raw", "--size", "0", raw, "o.png"}, "lumaret raw: --size wants a whole number from 1 to 4294967295, not `0`"},
      {"denoise size 0", {"denoise", "--size", "0", raw, "o.png"}, "lumaret denoise: --size wants a whole number from 1"},
      // No number and a number out of range name the same range.
      {"-j without a number", {"faces", "--json", "-j", "abc", photo},
       "lumaret faces: --jobs wants a whole number from 1 to 64, not `abc`"},
      {"-j of 0", {"faces", "--json", "-j", "0", photo}, "lumaret faces: --jobs wants a whole number from 1 to 64, not `0`"},
      {"-j of 65", {"faces", "--json", "-j65", photo}, "lumaret faces: --jobs wants a whole number from 1 to 64, not `65`"},
      {"options that exclude each other", {"raw", "--size", "9", "--untouched", "a.dng", "o.png"},
       "lumaret raw: --size, --untouched and --region exclude each other"},
      {"point outside", {"masks", "--point", "0.5,1.5", photo, "o.png"},
       "lumaret masks: point `0.5,1.5`: a fraction must lie between 0 and 1"},
      // A pixel outside the picture is known only once the picture is read,
      // and is still a wrong command line.
      {"pixel outside", {"masks", "--point", "5000,5000", photo, "o.png"},
       "lumaret masks: point `5000,5000`: a pixel must lie inside the picture (0 to 511)"},
      {"no point", {"masks", "missing.png", "o.png"}, "lumaret masks: give at least one --point"},
      {"a background click alone", {"masks", "--background", "0.5,0.5", "missing.png", "o.png"},
       "lumaret masks: give at least one --point"},
      {"call arguments", {"call", "rate", "[1]"}, "lumaret call: the arguments must be one JSON object"},
      {"tool name not UTF-8", {"call", "r\xe9gler"}, "lumaret call: the tool name must be UTF-8 text"},
      {"prompt not UTF-8", {"expand", "--prompt", "pr\xe9", photo, "o.png"}, "lumaret expand: --prompt must be UTF-8 text"},
      {"output format", {"faces", "missing.png", "out.tif"},
       "lumaret faces: out.tif: an output file name must end in .png, .jpg or .jpeg"},
      {"output format of an option", {"masks", "--point", "1,1", "--mask-out", "m.bmp", "a.png", "o.png"},
       "lumaret masks: m.bmp: an output file name must end in .png, .jpg or .jpeg"},
      {"unknown extension to install", {"install", "bogus"}, "lumaret install: unknown extension `bogus`"},
      {"unknown extension to remove", {"uninstall", "bogus"}, "lumaret uninstall: unknown extension `bogus`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientRun run = run_client(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, StartsWith(c.message));
    if (!c.args.empty()) {
      EXPECT_EQ(lines(run.err), 1) << run.err;
      // Every wrong command line points at the help.
      EXPECT_THAT(run.err, HasSubstr("--help)\n"));
    }
    EXPECT_EQ(run.out, "");
  }
}

TEST(ClientCli, VersionAndHelpMentionEachOther) {
  const ClientRun version = run_client({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, testing::MatchesRegex("lumaret [0-9]+\\.[0-9]+\\.[0-9]+\n"));
  EXPECT_EQ(version.err, "");
  EXPECT_THAT(run_client({"--help"}).out, HasSubstr("`lumaret --version`"));
}

// A LUMARET_LOG that names no level is said once, by the client, however
// many helpers it starts; the job itself goes on.
TEST(ClientCli, AnUnknownLogLevelIsSaidOnce) {
  TempDir dir;
  const ClientRun run = run_client({"kelvin", "--json", "-j", "2", sample("canon_eos-550d_magiclantern.dng"),
                                    sample("canon_eos-550d_magiclantern.dng")},
                                   {{"LUMARET_LOG", "bogus"}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "lumaret: LUMARET_LOG=bogus is not a log level (error, warn, info, debug, trace); nothing is logged\n");
  // A helper run by itself says it too, on its standard error only.
  PipeDriver helper(program_path("lumaret-raw-helper"), {{"LUMARET_LOG", "bogus"}});
  helper.send("kelvin\t" + (dir / "missing.dng").string());
  EXPECT_THAT(helper.read_line().value_or(""), StartsWith("err "));
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_THAT(helper.stderr_text(), HasSubstr("LUMARET_LOG=bogus is not a log level"));
}

TEST(ClientCli, UnusableInputsGiveOneLineAndStatus1) {
  TempDir dir;
  std::ofstream(dir / "text.png") << "this is not a picture\n";
  std::filesystem::create_directory(dir / "folder.png");
  const std::string photo = sample("skimage_astronaut.png");
  const std::string out = (dir / "out.png").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"missing photo", {"faces", (dir / "none.png").string(), out},
       "lumaret faces: reading " + (dir / "none.png").string() + ": No such file or directory"},
      {"a directory", {"depth", (dir / "folder.png").string(), out},
       "lumaret depth: reading " + (dir / "folder.png").string() + ": not a file"},
      {"missing RAW file", {"kelvin", (dir / "none.dng").string()}, "lumaret kelvin: reading "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientRun run = run_client(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, StartsWith(c.message));
    EXPECT_EQ(lines(run.err), 1) << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // A file that is no known picture format is tried as a RAW file too; the
  // RAW helper's refusal comes in the client's words, in the same one line.
  const ClientRun text = run_client({"faces", (dir / "text.png").string(), out});
  EXPECT_EQ(text.status, 1);
  EXPECT_THAT(text.err, StartsWith("lumaret faces: reading " + (dir / "text.png").string() + ": neither a picture format"));
  EXPECT_EQ(lines(text.err), 1) << text.err;
}

}  // namespace
}  // namespace lumaret::test
