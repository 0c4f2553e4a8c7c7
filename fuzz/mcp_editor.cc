// The bridge's editor side: arbitrary reply bytes from the editor for a tool
// listing and a tool call.
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include <fcntl.h>

#include "fuzz/support.h"
#include "lumaret-mcp/server.h"
#include "tests/support/fake_editor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumaret;
  // The editor answers every request with this input's bytes, then closes
  // the connection, so a reply without a line feed ends with the stream
  // rather than with the bridge's time limit. It answers on its own thread.
  static std::mutex reply_mutex;
  static std::string reply;
  static test::FakeEditor& editor = []() -> test::FakeEditor& {
    std::signal(SIGPIPE, SIG_IGN);
    const auto path = fuzz::scratch() / "editor.sock";
    std::filesystem::remove(path);
    return *new test::FakeEditor(path.string(), [](const std::string&) {
      std::lock_guard lock(reply_mutex);
      return test::FakeEditor::Answer{reply, true};
    });
  }();
  static const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  static fuzz::MemoryFile input;
  constexpr std::string_view requests =
      R"({"id":1,"jsonrpc":"2.0","method":"tools/list"})" "\n"
      R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"a":1},"name":"rate"}})" "\n";
  input.set(reinterpret_cast<const std::uint8_t*>(requests.data()), requests.size());
  {
    std::lock_guard lock(reply_mutex);
    reply.assign(fuzz::text_of(data, size));
  }
  mcp::EditorOptions options;
  options.socket_path = editor.path();
  options.launcher = {"false"};
  options.launch_wait = std::chrono::milliseconds(0);
  options.reply_limit = std::chrono::seconds(5);
  mcp::Session session(options);
  mcp::serve(input.fd(), sink, session, {});
  return 0;
}
