// The bridge's host side: arbitrary lines from the assistant host through the
// stdio loop, with an editor that answers every request well.
#include <csignal>
#include <cstdint>
#include <filesystem>

#include <fcntl.h>

#include "fuzz/support.h"
#include "lumaret-mcp/server.h"
#include "tests/support/fake_editor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumaret;
  static test::FakeEditor& editor = []() -> test::FakeEditor& {
    std::signal(SIGPIPE, SIG_IGN);
    const auto path = fuzz::scratch() / "editor.sock";
    std::filesystem::remove(path);
    return *new test::FakeEditor(path.string(), test::always(R"({"ok":true,"result":{"done":1},"tools":[{"name":"rate"}]})"));
  }();
  static const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  static fuzz::MemoryFile input;
  input.set(data, size);
  mcp::EditorOptions options;
  options.socket_path = editor.path();
  options.launcher = {"false"};
  options.launch_wait = std::chrono::milliseconds(0);
  options.reply_limit = std::chrono::seconds(5);
  mcp::Session session(options);
  mcp::serve(input.fd(), sink, session, mcp::ServeOptions{.max_line = 1 << 16});
  return 0;
}
