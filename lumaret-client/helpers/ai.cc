#include "lumaret-client/helpers/ai.h"

#include <cstdint>
#include <fstream>

#include "lumaret-ai/protocol/cancel_flag.h"
#include "lumaret-client/output.h"
#include "lumaret-client/progress.h"

namespace lumaret::client {

Result<Helper> start_ai() { return Helper::start("lumaret-ai-helper", true); }

Result<Words> ask(Helper& helper, std::string_view line, std::initializer_list<std::span<const std::uint8_t>> payloads,
                  const StepFn& on_step) {
  if (auto sent = helper.send(line); !sent) return std::unexpected(sent.error());
  for (auto bytes : payloads)
    if (auto written = helper.write(bytes); !written) return std::unexpected(written.error());
  return helper.reply(on_step);
}

Result<Words> ask_cancellable(Helper& helper, std::string_view line,
                              std::initializer_list<std::span<const std::uint8_t>> payloads, std::string label) {
  catch_interrupts();
  Bar bar(std::move(label));
  bool sent = false;
  bool flagged = false;
  // The helper inherited our environment, so its TMPDIR is ours.
  const auto flag = ai::cancel_flag(static_cast<std::uint32_t>(helper.pid()));
  // The helper clears a stale flag before it reads the payload, so the flag
  // is created only once the whole request is on its way.
  const auto notice_ctrl_c = [&] {
    if (sent && interrupts() > 0 && !flagged) {
      flagged = true;
      bar.finish();
      tell("stopping (Ctrl-C again to quit at once)");
      std::ofstream(flag).put('\n');
    }
  };
  helper.idle = [&]() -> Status {
    notice_ctrl_c();
    return {};
  };
  Status delivered = helper.send(line);
  for (auto bytes : payloads)
    if (delivered) delivered = helper.write(bytes);
  Result<Words> words = std::unexpected(delivered ? Error("") : delivered.error());
  if (delivered) {
    sent = true;
    notice_ctrl_c();
    // Steps may arrive faster than the idle wait's 100 ms, so each one looks
    // for a Ctrl-C that came while the last was being drawn.
    words = helper.reply([&](std::uint64_t done, std::uint64_t total) {
      notice_ctrl_c();
      if (!flagged) bar.update(done, total, "steps");
    });
  }
  helper.idle = nullptr;
  if (words) bar.complete();
  else bar.finish();
  // The helper removes its flag after the run; this covers a reply that
  // raced the Ctrl-C.
  std::error_code ignored;
  if (flagged) std::filesystem::remove(flag, ignored);
  return words;
}

Result<std::vector<std::uint8_t>> payload(Helper& helper, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (auto read = helper.read_exact(bytes); !read) return std::unexpected(read.error());
  return bytes;
}

Result<std::vector<std::uint8_t>> ask_square(const Image& photo, int side, std::string_view line,
                                             std::size_t reply_bytes) {
  const Image picture = resize(photo, side, side);
  auto helper = start_ai();
  if (!helper) return std::unexpected(helper.error());
  auto words = ask(*helper, line, {picture.pixels});
  if (!words) return std::unexpected(words.error());
  return payload(*helper, reply_bytes);
}

}  // namespace lumaret::client
