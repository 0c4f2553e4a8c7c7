#include "lumaret-raw-helper/output.h"

#include <bit>
#include <cstring>
#include <vector>

#include "lumaret-core/fd.h"

namespace lumaret::raw {

Result<std::optional<LineReader::Line>> LineReader::read_line() {
  Line line;
  auto got = lines_.read_line(line.text);
  if (got && *got == lumaret::LineReader::Outcome::TooLong) {
    line.cut = true;
    got = lines_.skip_line();
  }
  if (!got) return fail(std::move(got.error()).context("reading standard input"));
  if (*got == lumaret::LineReader::Outcome::End && !line.cut) return std::nullopt;
  return line;
}

Status Output::write_out(std::span<const std::byte> bytes) {
  return context(write_all(fd_, bytes), "writing standard output");
}

Status Output::write(std::span<const std::byte> bytes) {
  if (used_ + bytes.size() <= kCapacity) {
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }
  if (auto flushed = flush(); !flushed) return flushed;
  if (bytes.size() >= kCapacity) return write_out(bytes);
  std::memcpy(buffer_.data(), bytes.data(), bytes.size());
  used_ = bytes.size();
  return {};
}

Status Output::flush() {
  const std::size_t size = used_;
  used_ = 0;
  return write_out(std::span(buffer_.data(), size));
}

Status write_floats(Output& out, std::span<const float> values) {
  // Each piece is copied into a small staging area, swapped to little-endian
  // where needed, and written from there: the kernel copies from a few hot
  // pages several times faster than it streams a large cold buffer into a pipe.
  constexpr std::size_t kStageFloats = 16384;  // 64 KiB, one default pipe's worth
  std::vector<std::uint32_t> stage(kStageFloats);
  for (std::size_t at = 0; at < values.size(); at += kFloatChunk) {
    const auto chunk = values.subspan(at, std::min(kFloatChunk, values.size() - at));
    for (std::size_t part = 0; part < chunk.size(); part += kStageFloats) {
      const std::size_t count = std::min(kStageFloats, chunk.size() - part);
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(stage.data(), chunk.data() + part, count * sizeof(float));
      } else {
        for (std::size_t i = 0; i < count; ++i) {
          const auto bits = std::bit_cast<std::uint32_t>(chunk[part + i]);
          stage[i] = (bits >> 24) | ((bits >> 8) & 0xFF00u) | ((bits << 8) & 0xFF0000u) | (bits << 24);
        }
      }
      if (auto written = out.write(std::as_bytes(std::span(stage.data(), count))); !written) return written;
    }
  }
  return {};
}

}  // namespace lumaret::raw
