// What the fuzz targets share: an in-memory file that code taking a path or a
// descriptor reads as if it were on disk, and a scratch folder for what a
// target writes. Fuzzing is Linux-only, so memfd and /proc are fine here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

namespace lumaret::fuzz {

class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("lumaret-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("memfd_create failed");
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Replaces the content and rewinds.
  void set(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd_, 0) != 0) throw std::runtime_error("ftruncate failed");
    for (std::size_t done = 0; done < size;) {
      const ssize_t wrote = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (wrote <= 0) throw std::runtime_error("pwrite failed");
      done += static_cast<std::size_t>(wrote);
    }
    ::lseek(fd_, 0, SEEK_SET);
  }
  int fd() const { return fd_; }
  // A name that opens this same content.
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// A folder of its own under the temporary folder, for the process's life.
inline const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    auto made = std::filesystem::temp_directory_path() / ("lumaret-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made);
    return made;
  }();
  return dir;
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace lumaret::fuzz
