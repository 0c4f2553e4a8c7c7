#include "lumaret-ai/serve.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <unistd.h>

#include "lumaret-ai/progress.h"
#include "lumaret-ai/request.h"
#include "lumaret-ai/requests_store.h"
#include "lumaret-ai/requests_removal.h"
#include "lumaret-ai/requests_analysis.h"
#include "lumaret-ai/requests_packages.h"
#include "lumaret-ai/requests_generative.h"
#include "lumaret-ai/requests_catalogue.h"

namespace lumaret::ai {

Reply ok() { return {}; }
Reply ok(std::uint64_t value) { return {fmt::format(" {}", value), {}}; }
Reply ok(std::uint64_t a, std::uint64_t b) { return {fmt::format(" {} {}", a, b), {}}; }
Reply ok_bytes(std::vector<std::uint8_t> payload) { return {"", std::move(payload)}; }
Reply ok_floats(std::span<const float> values) {
  // Floats travel little-endian, the byte order of every machine we run on.
  static_assert(std::endian::native == std::endian::little);
  std::vector<std::uint8_t> bytes(values.size_bytes());
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());  // an empty span may hold no pointer
  return ok_bytes(std::move(bytes));
}

namespace {

struct Loop {
  Reader& in;
  Writer& out;
  Slots slots;
  std::filesystem::path flag = cancel_flag(static_cast<std::uint32_t>(::getpid()));
};

std::uint64_t payload_limit(Command command) {
  switch (command) {
    case Command::sam_encode: return kMaxPictureBytes;
    case Command::sam_mask: return kMaxPoints * kPointBytes;
    case Command::embed: return kMaxCrops * kEmbedCrop;
    default: return UINT64_MAX;
  }
}

// Runs one parsed request whose payload has been read. Each model group's
// operations live in its own requests_*.cc file.
Result<Reply> dispatch(Context& context, const Request& request, std::span<const std::uint8_t> payload) {
  (void)context;
  (void)payload;
  switch (request.command) {
    case Command::parts_prepare: return serve_parts_prepare(context, request, payload);
    case Command::lama_ready: return serve_lama_ready(context, request, payload);
    case Command::lama_best: return serve_lama_best(context, request, payload);
    case Command::lama_prepare: return serve_lama_prepare(context, request, payload);
    case Command::lama_warm: return serve_lama_warm(context, request, payload);
    case Command::lama: return serve_lama(context, request, payload);
    case Command::faces: return serve_faces(context, request, payload);
    case Command::embed: return serve_embed(context, request, payload);
    case Command::depth: return serve_depth(context, request, payload);
    case Command::depth_ready: return serve_depth_ready(context, request, payload);
    case Command::parts: return serve_parts(context, request, payload);
    case Command::parts_ready: return serve_parts_ready(context, request, payload);
    case Command::sam_ready: return serve_sam_ready(context, request, payload);
    case Command::sam_prepare: return serve_sam_prepare(context, request, payload);
    case Command::sam_open: return serve_sam_open(context, request, payload);
    case Command::sam_encode: return serve_sam_encode(context, request, payload);
    case Command::sam_mask: return serve_sam_mask(context, request, payload);
    case Command::rawdenoise_ready: return serve_rawdenoise_ready(context, request, payload);
    case Command::rawdenoise_prepare: return serve_rawdenoise_prepare(context, request, payload);
    case Command::rawdenoise: return serve_rawdenoise(context, request, payload);
    case Command::expand: return serve_expand(context, request, payload);
    case Command::models: return serve_models(context, request, payload);
    case Command::model_prepare: return serve_model_prepare(context, request, payload);
    case Command::model_progress: return serve_model_progress(context, request, payload);
    case Command::model_remove: return serve_model_remove(context, request, payload);
    default:
      return fail("unknown request");
  }
}

Status write_reply(Writer& out, const Result<Reply>& reply) {
  if (reply) {
    if (auto done = out.write(fmt::format("ok{}\n", reply->values)); !done) return done;
    if (auto done = out.write(reply->payload); !done) return done;
  } else {
    std::string message = reply.error().message();
    std::replace(message.begin(), message.end(), '\n', ' ');
    if (auto done = out.write(fmt::format("err {}\n", message)); !done) return done;
  }
  return out.flush();
}

}  // namespace

Status serve(Reader& in, Writer& out) {
  Loop loop{in, out, {}};
  std::string line;
  std::vector<std::uint8_t> payload;
  for (;;) {
    auto got = in.read_line(line);
    if (!got) return std::unexpected(got.error());
    if (*got == Reader::Line::end) return {};
    if (*got == Reader::Line::too_long) {
      const Result<Reply> refused = fail("request line over the limit of {} bytes", Reader::kMaxLine);
      if (auto written = write_reply(out, refused); !written) return written;
      continue;
    }
    const Request request = parse_request(line);

    // Cancellable runs clear a stale flag before their payload is read.
    const bool cancellable = request.command == Command::lama || request.command == Command::expand;
    if (cancellable) clear_cancel_flag(loop.flag);

    const unsigned __int128 size = payload_size(request);
    Result<Reply> reply;
    if (size > payload_limit(request.command)) {
      if (auto drained = in.discard(size); !drained) return drained;
      reply = fail("request payload of {} bytes is over the limit of {} bytes",
                   fmt::to_string(static_cast<std::uint64_t>(std::min<unsigned __int128>(size, UINT64_MAX))),
                   payload_limit(request.command));
    } else {
      // Every byte is overwritten by the read, so no zero fill is needed.
      payload.resize(static_cast<std::size_t>(size));
      if (auto read = in.read_exact(payload); !read) return read;
      Context context{loop.slots, out, loop.flag};
      reply = dispatch(context, request, payload);
    }
    if (cancellable) clear_cancel_flag(loop.flag);
    if (auto written = write_reply(out, reply); !written) return written;
  }
}

}  // namespace lumaret::ai
