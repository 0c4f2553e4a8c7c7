// The stdio loop in process, where input and output can be made to misbehave.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "lumaret-mcp/server.h"
#include "tests/support/fake_editor.h"
#include "tests/support/temp_env.h"

namespace lumaret::mcp {
namespace {

// A temporary file holding `text`, read from its start.
class InputFile {
 public:
  explicit InputFile(std::string_view text) : file_(std::tmpfile()) {
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
    ::lseek(fd(), 0, SEEK_SET);
  }
  ~InputFile() { std::fclose(file_); }
  int fd() const { return ::fileno(file_); }
  std::string contents() const {
    std::string text;
    char chunk[65536];
    ::lseek(fd(), 0, SEEK_SET);
    for (ssize_t got; (got = ::read(fd(), chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
    return text;
  }

 private:
  std::FILE* file_;
};

EditorOptions no_editor(const test::TempDir& dir) {
  EditorOptions options;
  options.socket_path = dir / "editor.sock";
  options.launcher = {};
  options.launch_wait = std::chrono::milliseconds(0);
  return options;
}

TEST(Serve, OverlongLinesAreRefusedAndSkippedWithoutHoldingThem) {
  const test::TempDir dir;
  const std::string ping = R"({"id":3,"method":"ping"})";
  const std::string at_cap = ping + std::string(64 - ping.size(), ' ');
  InputFile input(R"({"id":1,"method":"ping"})"
                  "\n" +
                  std::string(65, ' ') + "\n" + at_cap + "\n" + R"({"id":2,"method":"ping","pad":")" +
                  std::string(300000, 'x') + "\"}\n" + at_cap + "\n" + std::string(200000, '{'));
  InputFile output("");
  Session session(no_editor(dir));
  serve(input.fd(), output.fd(), session, ServeOptions{64});
  EXPECT_EQ(output.contents(),
            R"({"id":1,"jsonrpc":"2.0","result":{}})"
            "\n"
            R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"
            "\n"
            R"({"id":3,"jsonrpc":"2.0","result":{}})"
            "\n"
            R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"
            "\n"
            R"({"id":3,"jsonrpc":"2.0","result":{}})"
            "\n"
            R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"
            "\n");
}

TEST(Serve, AHostThatStoppedReadingDoesNotStopTheWork) {
  std::signal(SIGPIPE, SIG_IGN);
  const test::TempDir dir;
  test::FakeEditor editor(dir / "editor.sock", test::always(R"({"ok":true})"));
  InputFile input(
      "{\"id\":1,\"method\":\"ping\"}\n"
      "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"first\"}}\n"
      "{\n"
      "{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"second\"}}\n");
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  ::close(pipe[0]);
  auto options = no_editor(dir);
  Session session(options);
  serve(input.fd(), pipe[1], session);
  ::close(pipe[1]);
  EXPECT_EQ(editor.requests(),
            (std::vector<std::string>{R"({"args":{},"tool":"first"})", R"({"args":{},"tool":"second"})"}));
}

TEST(Serve, AReadErrorEndsTheInput) {
  const test::TempDir dir;
  // Reading a directory fails (EISDIR).
  const int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  InputFile output("");
  Session session(no_editor(dir));
  serve(directory, output.fd(), session);
  ::close(directory);
  EXPECT_EQ(output.contents(), "");
}

}  // namespace
}  // namespace lumaret::mcp
