#include "lumaret-ai/wire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace lumaret::ai {

bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t min, cp;
    if ((c & 0xE0) == 0xC0) extra = 1, min = 0x80, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) extra = 2, min = 0x800, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) extra = 3, min = 0x10000, cp = c & 0x07;
    else return false;
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

Result<std::size_t> Reader::fill() {
  begin_ = end_ = 0;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got >= 0) {
      end_ = static_cast<std::size_t>(got);
      return end_;
    }
    if (errno != EINTR) return fail(errno_error().context("reading standard input"));
  }
}

Result<Reader::Line> Reader::read_line(std::string& line) {
  line.clear();
  bool any = false;
  bool too_long = false;
  for (;;) {
    if (begin_ == end_) {
      auto got = fill();
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
    }
    any = true;
    const auto* start = buffer_.data() + begin_;
    const auto* stop = buffer_.data() + end_;
    const auto* newline = std::find(start, stop, std::uint8_t{'\n'});
    const auto* take_end = newline == stop ? stop : newline + 1;
    if (!too_long && line.size() + static_cast<std::size_t>(take_end - start) > kMaxLine) {
      too_long = true;
      line.clear();
      line.shrink_to_fit();
    }
    if (!too_long) line.append(reinterpret_cast<const char*>(start), take_end - start);
    begin_ += take_end - start;
    if (newline != stop) break;
  }
  if (!any) return Line::end;
  if (too_long) return Line::too_long;
  if (!valid_utf8(line)) return fail("request line is not valid UTF-8");
  return Line::complete;
}

Status Reader::read_exact(std::span<std::uint8_t> out) {
  const std::size_t buffered = std::min(out.size(), end_ - begin_);
  if (buffered > 0) std::memcpy(out.data(), buffer_.data() + begin_, buffered);
  begin_ += buffered;
  std::size_t done = buffered;
  // The rest goes straight into the caller's buffer: no second copy.
  while (done < out.size()) {
    const ssize_t got = ::read(fd_, out.data() + done, out.size() - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0) {
      return fail("input ended inside a request payload ({} of {} bytes read)", done, out.size());
    } else if (errno != EINTR) {
      return fail(errno_error().context("reading standard input"));
    }
  }
  return {};
}

Status Reader::discard(unsigned __int128 count) {
  unsigned __int128 done = 0;
  while (done < count) {
    if (begin_ == end_) {
      auto got = fill();
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return fail("input ended inside a request payload");
    }
    const auto take = static_cast<std::size_t>(
        std::min<unsigned __int128>(count - done, end_ - begin_));
    begin_ += take;
    done += take;
  }
  return {};
}

Status Writer::write_all(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd_, data, size);
    if (put > 0) {
      data += put;
      size -= static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      if (put == 0) return fail("writing standard output: no bytes accepted");
      return fail(errno_error().context("writing standard output"));
    }
  }
  return {};
}

Status Writer::write(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() <= kCapacity) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  if (auto done = flush(); !done) return done;
  if (bytes.size() >= kCapacity) return write_all(bytes.data(), bytes.size());
  buffer_.assign(bytes.begin(), bytes.end());
  return {};
}

Status Writer::flush() {
  if (buffer_.empty()) return {};
  auto done = write_all(buffer_.data(), buffer_.size());
  buffer_.clear();
  return done;
}

}  // namespace lumaret::ai
