/*
 * Backs picture memory with private anonymous mappings, which the kernel hands over zeroed, and
 * trims or releases them with munmap.
 */
#include <sys/mman.h>
#include <unistd.h>

#include "lumaret-core/platform/pages.h"

namespace lumaret::core::platform {
namespace {

std::size_t page_size() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

void* map_zeroed(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* start = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) return nullptr;
  // Huge pages turn thousands of first-touch faults into a handful.
  ::madvise(start, bytes, MADV_HUGEPAGE);
  return start;
}

std::size_t shrink_mapping(void* start, std::size_t bytes, std::size_t keep) {
  const std::size_t page = page_size();
  // Rounds up to a page boundary, since munmap needs an aligned start: with 4096-byte pages,
  // keeping 5000 of 20000 bytes leaves 8192. If nothing can be released, the old size is returned.
  const std::size_t kept = (keep + page - 1) / page * page;
  if (kept >= bytes || ::munmap(static_cast<char*>(start) + kept, bytes - kept) != 0) return bytes;
  return kept;
}

void unmap(void* start, std::size_t bytes) {
  if (start) ::munmap(start, bytes);
}

}  // namespace lumaret::core::platform
