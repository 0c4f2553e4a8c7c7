// Requests to lumaret-ai-helper: one line, its payloads, one reply.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>

#include "lumaret-client/helpers/helper.h"
#include "lumaret-client/pictures/image.h"

namespace lumaret::client {

using StepFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

Result<Helper> start_ai();

// Sends `line` and the payloads one after the other, and reads the reply.
Result<Words> ask(Helper& helper, std::string_view line, std::initializer_list<std::span<const std::uint8_t>> payloads = {},
                  const StepFn& on_step = {});

// Runs a cancellable request ("lama", "expand"): step lines drive a bar,
// Ctrl-C creates the cancel flag and waits for the helper's answer.
Result<Words> ask_cancellable(Helper& helper, std::string_view line,
                              std::initializer_list<std::span<const std::uint8_t>> payloads, std::string label);

// Reads `count` reply payload bytes.
Result<std::vector<std::uint8_t>> payload(Helper& helper, std::size_t count);

// For the models with one fixed square input: sends `photo` resized to
// side × side as the payload of `line` to a new helper and returns the
// `reply_bytes` of its reply payload.
Result<std::vector<std::uint8_t>> ask_square(const Image& photo, int side, std::string_view line,
                                             std::size_t reply_bytes);

}  // namespace lumaret::client
