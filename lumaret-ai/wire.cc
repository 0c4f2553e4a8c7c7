#include "lumaret-ai/wire.h"

#include <algorithm>

#include "lumaret-core/fd.h"
#include "lumaret-core/utf8.h"

namespace lumaret::ai {
namespace {

constexpr std::string_view kReading = "reading standard input";

}  // namespace

Result<Reader::Line> Reader::read_line(std::string& line) {
  auto got = lines_.read_line(line);
  if (!got) return fail(std::move(got.error()).context(std::string(kReading)));
  switch (*got) {
    case LineReader::Outcome::End: return Line::End;
    case LineReader::Outcome::TooLong: {
      line.clear();
      line.shrink_to_fit();
      auto skipped = lines_.skip_line();
      if (!skipped) return fail(std::move(skipped.error()).context(std::string(kReading)));
      return Line::TooLong;
    }
    case LineReader::Outcome::Line:
    case LineReader::Outcome::TimedOut: break;
  }
  if (!is_valid_utf8(line)) return fail("request line is not valid UTF-8");
  return Line::Complete;
}

Status Reader::read_exact(std::span<std::uint8_t> out) {
  auto got = lines_.read_exact(std::as_writable_bytes(out));
  if (!got) return fail(std::move(got.error()).context(std::string(kReading)));
  if (*got < out.size()) return fail("input ended inside a request payload ({} of {} bytes read)", *got, out.size());
  return {};
}

Status Reader::read_payload(std::vector<std::uint8_t>& out, std::size_t size) {
  return read_payload_piece(out, size, 0, size);
}

Status Reader::read_payload_piece(std::vector<std::uint8_t>& out, std::size_t size, std::uint64_t offset,
                                  std::uint64_t total) {
  constexpr std::size_t kFirstStep = 1 << 20;
  // Bytes kept from the last request are overwritten in place: no zero fill
  // of memory that is about to be read into.
  if (out.size() > size) out.resize(size);
  std::size_t have = 0;
  while (have < size) {
    if (out.size() == have) {
      // Growth follows the bytes that arrive, at most doubling.
      const std::size_t step = std::min(size - have, std::max(have, kFirstStep));
      if (out.capacity() < have + step) out.reserve(have + step);
      out.resize(have + step);
    }
    const std::size_t want = out.size() - have;
    auto got = lines_.read_exact(std::as_writable_bytes(std::span(out).subspan(have, want)));
    if (!got) return fail(std::move(got.error()).context(std::string(kReading)));
    have += *got;
    if (*got < want) return fail("input ended inside a request payload ({} of {} bytes read)", offset + have, total);
  }
  return {};
}

Status Reader::discard(unsigned __int128 count) {
  auto dropped = lines_.discard(count);
  if (!dropped) return fail(std::move(dropped.error()).context(std::string(kReading)));
  if (*dropped < count) return fail("input ended inside a request payload ({} of {} bytes read)", *dropped, count);
  return {};
}

Status Writer::write_out(std::span<const std::uint8_t> bytes) {
  return context(write_all(fd_, bytes), "writing standard output");
}

Status Writer::write(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() <= kCapacity) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  if (auto done = flush(); !done) return done;
  if (bytes.size() >= kCapacity) return write_out(bytes);
  buffer_.assign(bytes.begin(), bytes.end());
  return {};
}

Status Writer::flush_with(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kCapacity) {
    if (auto done = write(bytes); !done) return done;
    return flush();
  }
  auto done = context(write_all(fd_, std::as_bytes(std::span(buffer_)), std::as_bytes(bytes)), "writing standard output");
  buffer_.clear();
  return done;
}

Status Writer::flush() {
  if (buffer_.empty()) return {};
  auto done = write_out(buffer_);
  buffer_.clear();
  return done;
}

}  // namespace lumaret::ai
