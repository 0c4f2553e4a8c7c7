/*
 * Runs the request loop that turns lines of input into decoder calls and their results into
 * replies. Each line is checked for encoding and length and parsed, and the answer is an "ok"
 * line, followed by floats for a picture, or one "err" line. A failed decode is therefore an
 * ordinary reply and the loop goes on, while a failed read or write ends it.
 */
#include "lumaret-raw-helper/serve.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "lumaret-core/raw_refusal.h"
#include "lumaret-core/utf8.h"
#include "lumaret-raw-helper/request.h"

namespace lumaret::raw {
namespace {

namespace apple_raw = core::apple_raw;

// A line feed ends the reply, so one inside the message would make the rest look like the next
// reply; "a\nb" is sent as "err a b".
std::string error_line(const core::Error& error) {
  std::string message = error.message();
  std::replace(message.begin(), message.end(), '\n', ' ');
  return fmt::format("err {}\n", message);
}

Status reply_decode(Output& out, const Request& request, const core::Result<apple_raw::Region>& decoded) {
  if (!decoded) return out.write(error_line(decoded.error()));
  const auto& region = *decoded;
  const std::string line = request.kind == Request::Kind::Region
                               ? fmt::format("ok {} {} {} {} {} {}\n", region.width, region.height, region.full_width,
                                             region.full_height, region.x, region.y)
                               : fmt::format("ok {} {}\n", region.width, region.height);
  if (auto written = out.write(line); !written) return written;
  return write_floats(out, region.pixels.span());
}

Status answer(Output& out, const Request& request, const Decoder& decoder) {
  switch (request.kind) {
    case Request::Kind::Kelvin: {
      const auto neutral = decoder.neutral(request.path);
      if (!neutral) return out.write(error_line(neutral.error()));
      return out.write(fmt::format("ok {} {}\n", shortest_decimal(neutral->temperature), shortest_decimal(neutral->tint)));
    }
    case Request::Kind::Untouched:
      return reply_decode(out, request, decoder.decode(request.path, request.max_long_side, true, std::nullopt));
    case Request::Kind::Region:
      // Checked before the file is touched.
      if (!request.region)
        return out.write(error_line(core::Error::unsupported_raw(request.path, core::raw_refusal::detail(core::raw_refusal::kBadRegion))));
      return reply_decode(out, request, decoder.decode(request.path, request.max_long_side, false, request.region));
    case Request::Kind::Sized:
      return reply_decode(out, request, decoder.decode(request.path, request.max_long_side, false, std::nullopt));
  }
  return {};
}

}  // namespace

Decoder system_decoder() { return {apple_raw::decode_core, apple_raw::neutral_in_process}; }

Status serve(LineReader& in, Output& out, const Decoder& decoder) {
  for (;;) {
    auto next = in.read_line();
    if (!next) return fail(std::move(next.error()));
    if (!*next) return {};
    auto& [text, cut] = **next;
    std::string_view line = text;
    // The last byte kept of a cut line is not the line's end, so a '\r' there is content and
    // stays.
    if (!line.empty() && line.back() == '\r' && !cut) line.remove_suffix(1);
    // A cut line may end inside a character; everything before that must be sound.
    const std::size_t valid = valid_utf8_prefix(line);
    // A UTF-8 character has at most four bytes, so a cut leaves at most three of one: a 3-byte
    // character split after two gives a difference of 2 and passes.
    if (valid != line.size() && !(cut && line.size() - valid < 4))
      return fail("request line is not UTF-8 (bad byte at offset {})", valid);

    const auto request = parse_request(line);
    if (!request) continue;
    Status written;
    if (cut) {
      // No path of that length can name a file; answer rather than guess at it.
      written = out.write(fmt::format("err request line longer than {} bytes\n", LineReader::kMaxLine));
    } else {
      written = answer(out, *request, decoder);
    }
    if (!written) return written;
    // Without this a short reply would sit in the buffer while the next read blocks, and a host
    // waiting for it would never send another line.
    if (auto flushed = out.flush(); !flushed) return flushed;
  }
}

}  // namespace lumaret::raw
