// The threaded inflater where rapidgzip builds: Linux and macOS (its
// processor-affinity calls are Linux's, and only used there).
#include <algorithm>
#include <memory>

#include <filereader/BufferView.hpp>
#include <rapidgzip/rapidgzip.hpp>

#include "lumaret-ai/packages/parallel_inflate.h"

namespace lumaret::ai {

bool inflate_in_parallel(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out, unsigned threads,
                         std::size_t piece) {
  try {
    rapidgzip::ParallelGzipReader<rapidgzip::ChunkData> reader(
        std::make_unique<rapidgzip::BufferViewFileReader>(stream.data(), stream.size()), std::max(threads, 1u), piece);
    // A stream that happens to start like a gzip or zlib header would be read
    // as one; a ZIP member's is raw.
    if (reader.fileTypeAsString() != rapidgzip::toString(rapidgzip::FileType::DEFLATE)) return false;
    // Raw deflate carries no checksum; the caller checks the member's CRC.
    reader.setCRC32Enabled(false);
    auto* into = reinterpret_cast<char*>(out.data());
    std::size_t got = 0;
    while (got < out.size()) {
      const std::size_t read = reader.read(-1, into + got, out.size() - got);
      if (read == 0) return false;
      got += read;
    }
    char past = 0;
    return reader.read(-1, &past, 1) == 0;
  } catch (...) {
    // Its errors are exceptions of several kinds; which one does not matter here.
    return false;
  }
}

}  // namespace lumaret::ai
