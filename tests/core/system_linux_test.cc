#include "lumaret-core/platform/system_linux.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "lumaret-core/platform/system.h"
#include "tests/support/temp_env.h"

namespace lumaret::core::platform {
namespace {

// A topology tree: each processor's sibling list, or none for a processor
// whose file is missing.
std::filesystem::path lay_out(const std::filesystem::path& root, const std::map<int, std::string>& siblings) {
  for (const auto& [cpu, list] : siblings) {
    const auto dir = root / ("cpu" + std::to_string(cpu)) / "topology";
    std::filesystem::create_directories(dir);
    // An empty list leaves the directory without its file, which is how a case describes a
    // processor whose siblings are unknown.
    if (!list.empty()) std::ofstream(dir / "thread_siblings_list") << list << "\n";
  }
  return root;
}

TEST(PhysicalCores, ProcessorsSharingACoreCountOnce) {
  struct Case {
    const char* what;
    std::map<int, std::string> siblings;
    std::vector<int> cpus;
    unsigned cores;
  };
  const Case cases[] = {
      {"two threads per core, siblings apart", {{0, "0,2"}, {1, "1,3"}, {2, "0,2"}, {3, "1,3"}}, {0, 1, 2, 3}, 2},
      {"two threads per core, siblings adjacent", {{0, "0-1"}, {1, "0-1"}, {2, "2-3"}, {3, "2-3"}}, {0, 1, 2, 3}, 2},
      {"one thread per core", {{0, "0"}, {1, "1"}, {2, "2"}}, {0, 1, 2}, 3},
      {"only the allowed processors", {{0, "0-1"}, {1, "0-1"}, {2, "2-3"}, {3, "2-3"}}, {0, 1}, 1},
      {"one thread of each core allowed", {{0, "0-1"}, {1, "0-1"}, {2, "2-3"}, {3, "2-3"}}, {0, 2}, 2},
      {"a processor without its file counts alone", {{0, "0-1"}, {1, "0-1"}, {2, ""}}, {0, 1, 2}, 2},
      {"a processor missing from the tree counts alone", {{0, "0"}}, {0, 5}, 2},
      {"none", {{0, "0"}}, {}, 0},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps processors laid out by an earlier one from being
    // counted.
    test::TempDir dir;
    EXPECT_EQ(cores_among(c.cpus, lay_out(dir.path(), c.siblings)), c.cores) << c.what;
  }
}

TEST(PhysicalCores, ThisMachineHasAtLeastOneAndNoMoreThanItsProcessors) {
  EXPECT_GE(physical_cores(), 1u);
  // `hardware_concurrency` may return 0 when the number is unknown, so the upper bound is raised
  // to 1.
  EXPECT_LE(physical_cores(), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace lumaret::core::platform

namespace lumaret::core::platform {
namespace {

// Resident pages that are the program's own (not file-backed), in KiB.
long own_resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0, shared = 0;
  statm >> size >> resident >> shared;
  return (resident - shared) * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Memory freed below the heap's top stays with the program, however much it
// is, until it is released.
TEST(ReleaseFreeMemory, GivesBackWhatTheHeapKeeps) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps memory of its own";
#endif
  constexpr std::size_t kBlock = 64 << 10, kBlocks = 1600;  // 100 MiB in blocks the heap serves
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    blocks.emplace_back(new char[kBlock]);
    std::memset(blocks.back().get(), 1, kBlock);
  }
  // The last block stays, so the heap cannot shrink from its top.
  for (std::size_t i = 0; i + 1 < kBlocks; ++i) blocks[i].reset();
  const long kept = own_resident_kib();
  release_free_memory();
  const long released = own_resident_kib();
  EXPECT_GT(kept - released, 80 << 10) << "KiB given back, of 100 MiB freed";
}

}  // namespace
}  // namespace lumaret::core::platform
