// The assistant bridge against a fake editor that answers at once: tool-call
// round trips through the bridge, beside the same exchange made directly on
// the editor's socket and through a relay process that only copies lines
// (the floor of any bridge, with the bridge's two extra pipe hops but none of
// its work); and pipelined ping throughput.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/fake_editor.h"
#include "tests/support/pipe_driver.h"
#include "tests/support/temp_env.h"

namespace {

using lumaret::test::FakeEditor;
using lumaret::test::PipeDriver;
using lumaret::test::TempDir;

constexpr char kReply[] = R"({"ok":true,"result":{"changed":[101,102,103],"rated":3}})";

PipeDriver start_bridge(const TempDir& dir) {
  return PipeDriver(lumaret::test::program_path("lumaret-mcp"),
                    {{"LUMARET_ASSISTANT_SOCKET", dir / "editor.sock"}, {"PATH", dir.path()}});
}

void BM_ToolCallThroughBridge(benchmark::State& state) {
  TempDir dir;
  FakeEditor editor(dir / "editor.sock", lumaret::test::always(kReply));
  auto bridge = start_bridge(dir);
  const std::string request =
      R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"ids":[101,102,103],"stars":4},"name":"rate"}})";
  bridge.send(request);  // connects
  benchmark::DoNotOptimize(bridge.read_line());
  for (auto _ : state) {
    bridge.send(request);
    benchmark::DoNotOptimize(bridge.read_line());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToolCallThroughBridge)->UseRealTime();

int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One exchange: writes `line` to `out`, reads through the next line feed
// from `in` (poll then read, as the pipe driver does). False on failure.
bool exchange(int out, int in, const std::string& line, std::string& buffer) {
  if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
  char chunk[65536];
  std::size_t newline;
  while ((newline = buffer.find('\n')) == std::string::npos) {
    pollfd ready{in, POLLIN, 0};
    ::poll(&ready, 1, 60000);
    const ssize_t got = ::read(in, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  benchmark::DoNotOptimize(buffer.data());
  buffer.erase(0, newline + 1);
  return true;
}

const std::string kEditorLine = R"({"args":{"ids":[101,102,103],"stars":4},"tool":"rate"})"
                                "\n";

// The editor's own exchange, made directly on its socket.
void BM_ToolCallDirect(benchmark::State& state) {
  TempDir dir;
  FakeEditor editor(dir / "editor.sock", lumaret::test::always(kReply));
  const int fd = connect_to(dir / "editor.sock");
  if (fd < 0) return state.SkipWithError("connect");
  std::string buffer;
  for (auto _ : state) {
    if (!exchange(fd, fd, kEditorLine, buffer)) return state.SkipWithError("exchange");
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToolCallDirect)->UseRealTime();

// A child process that copies each line from a pipe to the editor and the
// reply back, with blocking reads and no parsing at all.
void BM_ToolCallThroughRelay(benchmark::State& state) {
  TempDir dir;
  FakeEditor editor(dir / "editor.sock", lumaret::test::always(kReply));
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) return state.SkipWithError("pipe");
  const pid_t relay = ::fork();
  if (relay == 0) {
    ::close(down[1]);
    ::close(up[0]);
    const int fd = connect_to(dir / "editor.sock");
    char chunk[65536];
    for (;;) {
      ssize_t got = ::read(down[0], chunk, sizeof chunk);
      if (got <= 0 || ::write(fd, chunk, static_cast<std::size_t>(got)) != got) _exit(0);
      do {
        got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0 || ::write(up[1], chunk, static_cast<std::size_t>(got)) != got) _exit(0);
      } while (chunk[got - 1] != '\n');
    }
  }
  ::close(down[0]);
  ::close(up[1]);
  std::string buffer;
  for (auto _ : state) {
    if (!exchange(down[1], up[0], kEditorLine, buffer)) return state.SkipWithError("exchange");
  }
  ::close(down[1]);
  ::close(up[0]);
  ::waitpid(relay, nullptr, 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToolCallThroughRelay)->UseRealTime();

// Pings in batches of 1000, written at once and answered in order.
void BM_PingThroughput(benchmark::State& state) {
  TempDir dir;
  auto bridge = start_bridge(dir);
  constexpr int kBatch = 1000;
  std::string batch;
  for (int i = 0; i < kBatch; ++i) batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})" "\n";
  for (auto _ : state) {
    bridge.write(batch);
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(bridge.read_line());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PingThroughput)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
