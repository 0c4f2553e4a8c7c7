#include "lumaret-ai/serve.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include "lumaret-ai/progress.h"
#include "lumaret-ai/protocol/cancel_flag.h"
#include "lumaret-ai/request.h"
#include "lumaret-core/log.h"

namespace lumaret::ai {

namespace {

struct Loop {
  Reader& in;
  Writer& out;
  Slots slots;
  std::filesystem::path flag = cancel_flag(static_cast<std::uint32_t>(::getpid()));
};

// The reply line goes out with the first piece; each next piece is made
// while the reader takes the one before.
Status write_made(Writer& out, const Reply& reply) {
  const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(std::min(reply.made, kReplyPiece));
  for (std::size_t offset = 0; offset < reply.made; offset += kReplyPiece) {
    const std::span bytes(piece.get(), std::min(kReplyPiece, reply.made - offset));
    reply.make(offset, bytes);
    if (auto done = out.flush_with(bytes); !done) return done;
  }
  return out.flush();
}

Status write_reply(Writer& out, const Result<Reply>& reply) {
  if (reply) {
    if (auto done = out.write(fmt::format("ok{}\n", reply->values)); !done) return done;
    if (reply->make) return write_made(out, *reply);
    return out.flush_with(reply->bytes());
  } else {
    // The reply carries the outermost message only; the causes go to the log.
    if (auto& log = log::get("lumaret_ai::serve"); reply.error().chain().size() > 1 && log.should_log(spdlog::level::debug))
      log.debug("err reply: {}", reply.error().one_line());
    std::string message = reply.error().message();
    std::replace(message.begin(), message.end(), '\n', ' ');
    if (auto done = out.write(fmt::format("err {}\n", message)); !done) return done;
  }
  return out.flush();
}

}  // namespace

Status serve(Reader& in, Writer& out, std::span<const Command> commands) {
  Loop loop{in, out, {}};
  std::string line;
  std::vector<std::uint8_t> payload;
  for (;;) {
    auto got = in.read_line(line);
    if (!got) return std::unexpected(got.error());
    if (*got == Reader::Line::End) return {};
    if (*got == Reader::Line::TooLong) {
      const Result<Reply> refused = fail("request line over the limit of {} bytes", Reader::kMaxLine);
      if (auto written = write_reply(out, refused); !written) return written;
      continue;
    }
    const Request request = parse_request(line, commands);
    if (!request.command) {
      if (auto written = write_reply(out, fail("unknown request")); !written) return written;
      continue;
    }
    const Command& command = *request.command;

    // Cancellable runs clear a stale flag before their payload is read.
    if (command.cancellable) clear_cancel_flag(loop.flag);
    const unsigned __int128 size = payload_size(request);
    Result<Reply> reply;
    if (size > command.limit) {
      if (auto drained = in.discard(size); !drained) return drained;
      reply = fail("request payload of {} bytes is over the limit of {} bytes",
                   fmt::to_string(static_cast<std::uint64_t>(std::min<unsigned __int128>(size, UINT64_MAX))),
                   command.limit);
    } else {
      Context context{loop.slots, out, loop.flag};
      if (command.sink) {
        // Each piece is converted while it is still in the cache, and the
        // whole payload is never held.
        for (std::uint64_t offset = 0; offset < size; offset += payload.size()) {
          const auto piece = static_cast<std::size_t>(std::min<unsigned __int128>(kPayloadPiece, size - offset));
          if (auto read = in.read_payload_piece(payload, piece, offset, static_cast<std::uint64_t>(size)); !read)
            return read;
          command.sink(context, request, offset, payload);
        }
        reply = command.handle(context, request, {});
      } else {
        if (auto read = in.read_payload(payload, static_cast<std::size_t>(size)); !read) return read;
        reply = command.handle(context, request, payload);
      }
    }
    if (command.cancellable) clear_cancel_flag(loop.flag);
    if (auto written = write_reply(out, reply); !written) return written;
  }
}

}  // namespace lumaret::ai
