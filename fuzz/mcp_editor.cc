// The bridge's editor side: arbitrary reply bytes from the editor for a tool
// listing and a tool call.
#include <csignal>
#include <cstdint>
#include <string_view>

#include <fcntl.h>

#include "fuzz/fake_editor.h"
#include "lumaret-mcp/server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumaret;
  static fuzz::FakeEditor& editor = []() -> fuzz::FakeEditor& {
    std::signal(SIGPIPE, SIG_IGN);
    return *new fuzz::FakeEditor;
  }();
  static const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  static fuzz::MemoryFile input;
  constexpr std::string_view requests =
      R"({"id":1,"jsonrpc":"2.0","method":"tools/list"})" "\n"
      R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"a":1},"name":"rate"}})" "\n";
  input.set(reinterpret_cast<const std::uint8_t*>(requests.data()), requests.size());
  editor.answer(std::string(fuzz::text_of(data, size)), true);
  mcp::EditorOptions options;
  options.socket_path = editor.path();
  options.launcher = {"false"};
  options.launch_wait = std::chrono::milliseconds(0);
  options.reply_limit = std::chrono::seconds(5);
  mcp::Session session(options);
  mcp::serve(input.fd(), sink, session, {});
  return 0;
}
