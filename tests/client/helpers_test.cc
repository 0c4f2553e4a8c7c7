// The three helper programs run by hand: --help and --version answer, a
// helper started at a terminal says what it waits for, output piped into
// `head` ends without an error message, and each has the libraries it uses
// loaded from its start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "lumaret-core/platform/raw_engine.h"
#include "tests/client/client_support.h"
#include "tests/client/terminal.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kHelpers[] = {"lumaret-ai-helper", "lumaret-raw-helper", "lumaret-mcp"};

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args) {
  PipeDriver driver(program, {}, std::chrono::seconds(60), args);
  driver.close_input();
  ProgramRun result{};
  while (auto line = driver.read_line()) result.out += *line + "\n";
  result.status = driver.wait();
  result.err = driver.stderr_text();
  return result;
}

TEST(Helpers, AnswerHelpAndVersion) {
  for (const char* name : kHelpers) {
    SCOPED_TRACE(name);
    const ProgramRun version = run_program(program_path(name), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string(name) + " 0.18.0\n");
    EXPECT_EQ(version.err, "");
    const ProgramRun help = run_program(program_path(name), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, StartsWith("usage: " + std::string(name)));
    EXPECT_THAT(help.out, HasSubstr("LUMARET_LOG"));
    EXPECT_THAT(help.out, HasSubstr("docs/"));
    EXPECT_EQ(help.err, "");
  }
  // The RAW helper's help names the engine this build decodes with; its
  // reply texts keep the protocol's words.
  const ProgramRun raw = run_program(program_path("lumaret-raw-helper"), {"--help"});
  const std::string engine = core::platform::raw_engine_name();
  EXPECT_THAT(raw.out, HasSubstr("Decodes camera RAW files with " + engine + " into"));
  EXPECT_THAT(raw.out, HasSubstr("this build decodes with " + engine + "."));
  EXPECT_THAT(raw.out, HasSubstr("err unsupported or unreadable RAW file PATH: Apple RAW: REASON"));
  if (engine != "Core Image") {
    EXPECT_THAT(raw.out, testing::Not(HasSubstr("Core Image")));
  }
}

TEST(Helpers, AtATerminalSayWhatTheyRead) {
  for (const char* name : kHelpers) {
    SCOPED_TRACE(name);
    Terminal terminal(80, false);
    PipeDriver helper("/bin/sh", {}, std::chrono::seconds(60), terminal.input_command(program_path(name), {}));
    terminal.end_input();
    EXPECT_EQ(helper.read_line(), std::nullopt);  // nothing on standard output
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_THAT(helper.stderr_text(), StartsWith(std::string(name) + ": reading "));
    EXPECT_THAT(helper.stderr_text(), HasSubstr("from standard input"));
  }
  // On a pipe, as the editor runs them, they say nothing.
  for (const char* name : kHelpers) {
    SCOPED_TRACE(name);
    const ProgramRun quiet = run_program(program_path(name), {});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
  }
}

// `| head`: the RAW helper ends quietly; the AI helper, for which a reply
// that cannot be written is a broken protocol, says so on standard error.
TEST(Helpers, OutputPipedIntoHead) {
  const std::string dng = sample("canon_eos-550d_magiclantern.dng");
  // More requests than `head` waits for, from a file so that only the
  // helper writes into a closed pipe.
  TempDir dir;
  const auto requests = dir / "requests.txt";
  {
    std::ofstream out(requests);
    for (int i = 0; i < 20000; ++i) out << "models\n";
  }
  struct Case {
    const char* name;
    std::string pipeline;
    std::string first_line;
    std::string err;
  } cases[] = {
      // docs/raw-helper.md: the reply line, then the float block nobody reads.
      {"raw helper", "printf '800\\t%s\\n' \"" + dng + "\" | \"" + program_path("lumaret-raw-helper") + "\" | head -1",
       "ok 800 533", ""},
      {"AI helper", "\"" + program_path("lumaret-ai-helper") + "\" <\"" + requests.string() + "\" | head -n 1",
       "ok masks:170:", "Error: writing standard output\n\nCaused by:\n    Broken pipe\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun result = run_program("/bin/sh", {"-c", c.pipeline});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, StartsWith(c.first_line));
    EXPECT_EQ(result.err, c.err);
  }
}

// The libraries are linked, not opened when first needed: a missing one
// stops a helper at its start, never in the middle of a request. Each maps
// what it uses, and nothing of the downloads, archives or TLS it does not.
TEST(Helpers, MapTheLibrariesTheyUseFromTheStart) {
  const std::vector<std::string> libraries = {"libcurl", "libssl", "libcrypto", "libzip", "libicuuc"};
  const struct {
    const char* name;
    std::string request;
    std::vector<std::string> mapped;  // of `libraries`
  } rows[] = {
      {"lumaret-ai-helper", "nonsense\n", libraries},
      {"lumaret-mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n", {"libicuuc"}},
      {"lumaret-raw-helper", "kelvin\t/absent.dng\n", {"libicuuc"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PipeDriver helper(program_path(row.name));
    helper.write(row.request);
    ASSERT_TRUE(helper.read_line());  // started, and answering
    std::ifstream maps("/proc/" + std::to_string(helper.pid()) + "/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    for (const auto& library : libraries) {
      const bool expected = std::find(row.mapped.begin(), row.mapped.end(), library) != row.mapped.end();
      EXPECT_EQ(text.find("/" + library + ".so") != std::string::npos, expected) << library;
    }
    helper.close_input();
    EXPECT_EQ(helper.wait(), 0);
  }
}

}  // namespace
}  // namespace lumaret::test
