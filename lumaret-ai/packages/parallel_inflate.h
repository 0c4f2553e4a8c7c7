// One raw deflate stream inflated on several cores at once (rapidgzip): each
// thread starts at a block boundary it finds further into the stream, and the
// pieces are joined once the bytes before each of them are known. Backends:
// platform/inflate_rapidgzip.cc, and a stub that never inflates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumaret::ai {

// Fills `out` with the stream's content on `threads` threads, each taking
// about `piece` compressed bytes at a time. True only when the stream is a
// whole raw deflate stream of exactly out.size() bytes; false on anything
// else (damage, another size, a failure of the library), and then `out`
// holds no meaning: the caller's single-threaded inflater says what is wrong.
bool inflate_in_parallel(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out, unsigned threads,
                         std::size_t piece = std::size_t{2} << 20);

// The CRC-32 of `bytes` (the ZIP's), its pieces summed on `threads` threads.
std::uint32_t crc32_in_parallel(std::span<const std::uint8_t> bytes, unsigned threads);

}  // namespace lumaret::ai
