// Ending the client ends its helpers: they run in their own process group,
// out of reach of a hang-up or of a SIGTERM sent to the client alone, so the
// client ends them itself, in the single form and in batches.
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client/client_support.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

// Whether process `pid` still runs (a zombie waiting for its reaper does not).
bool runs(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// The pids the stand-in helpers wrote, once `count` of them are there.
std::vector<int> wait_for_pids(const std::filesystem::path& file, std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::vector<int> pids;
    std::ifstream in(file);
    for (int pid; in >> pid;) pids.push_back(pid);
    if (pids.size() >= count || std::chrono::steady_clock::now() > give_up) return pids;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(ClientSignals, TerminationAndHangUpEndTheHelpers) {
  TempDir dir;
  // The client starts the helpers beside its own executable; these ones
  // note their pid and wait, holding none of the test's pipes. They keep the
  // client's pipes open, so an input waits for its answer until the signal
  // comes, however slow the machine: a closed pipe would fail it at once.
  const auto bin = dir / "bin";
  client_in(bin);
  const auto pids_file = dir / "pids";
  std::ofstream(bin / "lumaret-ai-helper") << "#!/bin/sh\necho $$ >> '" << pids_file.string()
                                           << "'\nexec sleep 600 2>/dev/null\n";
  std::filesystem::permissions(bin / "lumaret-ai-helper", std::filesystem::perms::owner_all);
  const std::string photo = sample("skimage_astronaut.png");
  struct Case {
    const char* name;
    int signal;
    std::vector<std::string> args;
    std::size_t helpers;  // at least, before the signal
    std::string told;
  } cases[] = {
      {"the single form, SIGTERM", SIGTERM, {"faces", photo, (dir / "out.png").string()}, 1, "ended by SIGTERM"},
      {"the single form, a hang-up", SIGHUP, {"faces", photo, (dir / "out.png").string()}, 1, "ended by a hang-up"},
      {"a batch, SIGTERM", SIGTERM, {"faces", "--json", "-j", "2", photo, photo, photo}, 2, "ended by SIGTERM"},
      {"a batch, a hang-up", SIGHUP, {"faces", "--json", "-j", "2", photo, photo, photo}, 2, "ended by a hang-up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pids_file);
    PipeDriver client((bin / "lumaret").string(), {{"LUMARET_MODELS", (dir / "models").string()}},
                      std::chrono::seconds(60), c.args);
    client.close_input();
    ASSERT_GE(wait_for_pids(pids_file, c.helpers).size(), c.helpers);
    ::kill(client.pid(), c.signal);
    while (client.read_line()) {
    }
    EXPECT_EQ(client.wait(), 128 + c.signal);
    // Every helper it started, whenever.
    const auto helpers = wait_for_pids(pids_file, 0);
    EXPECT_THAT(client.stderr_text(), testing::EndsWith("lumaret faces: " + c.told + "\n"));
    for (const int pid : helpers) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (runs(pid) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_FALSE(runs(pid)) << "helper " << pid << " outlived the client";
      if (runs(pid)) ::kill(pid, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace lumaret::test
