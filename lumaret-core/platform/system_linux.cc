#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include "lumaret-core/platform/system.h"
#include "lumaret-core/platform/system_linux.h"

namespace lumaret::core::platform {

std::int64_t modified_ns(const struct stat& status) {
  return status.st_mtim.tv_sec * 1'000'000'000ll + status.st_mtim.tv_nsec;
}

void advise_sequential(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

// glibc keeps freed memory in its heaps, in the middle of them too, until it
// is asked for it.
void release_free_memory() { (void)::malloc_trim(0); }

Status set_pipe_size(int fd, std::size_t bytes) {
  if (::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes)) < 0) return fail(errno_error().context("setting the pipe size"));
  return {};
}

Status open_pipe(int (&ends)[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(errno_error().context("opening a pipe"));
  return {};
}

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(Error(error.message()).context("finding the program's own path"));
  return path;
}

unsigned cores_among(std::span<const int> cpus, const std::filesystem::path& root) {
  std::set<std::string> cores;
  for (const int cpu : cpus) {
    std::ifstream list(root / ("cpu" + std::to_string(cpu)) / "topology" / "thread_siblings_list");
    std::string siblings;
    if (!std::getline(list, siblings) || siblings.empty()) siblings = "alone " + std::to_string(cpu);
    cores.insert(siblings);
  }
  return static_cast<unsigned>(cores.size());
}

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

unsigned physical_cores() { return std::max(1u, cores_among(allowed_cpus(), "/sys/devices/system/cpu")); }

}  // namespace lumaret::core::platform
