// Request lines of the AI helper: the row type of the command table, the
// argument readers its rows name, and the parser that matches a line against
// a table. The rows, with their payload sizes, are the feature files' own
// (requests/).
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "lumaret-core/result.h"

namespace lumaret::ai {

struct Command;
struct Context;
struct Reply;

struct Request {
  const Command* command = nullptr;  // nullptr: the line matched no command
  std::string name;          // model-prepare, model-progress, model-remove
  std::uint32_t width = 0;   // sam-encode
  std::uint32_t height = 0;  // sam-encode
  std::uint64_t count = 0;   // sam-mask points, embed crops
  bool whole = false;        // sam-mask
  std::uint32_t seed = 0;    // lama, expand
  float strength = 1.0f;     // expand
  std::string prompt;        // expand
};

// How a command word may be followed: not at all ("models"), by a space and
// arguments ("embed 2"), or either ("lama", "lama 7").
enum class Arguments { None, Required, Optional };

// Reads the text after the word and its space into `request`; false when the
// line is then no request at all (the loop answers "unknown request").
using ParseArguments = bool (*)(std::string_view rest, Request& request);
// The payload bytes a request claims; wide because two claimed 32-bit sizes
// times 3 do not fit in 64 bits.
using PayloadSize = unsigned __int128 (*)(const Request& request);
// Takes a payload piece by piece as it arrives, at its byte `offset`, for a
// command that converts it on the way in rather than keeping the bytes.
using PayloadSink = void (*)(Context& context, const Request& request, std::uint64_t offset,
                             std::span<const std::uint8_t> piece);
// Runs a request whose payload has been read.
using Handler = Result<Reply> (*)(Context& context, const Request& request, std::span<const std::uint8_t> payload);

// One row of the command table: everything the loop knows about a command.
struct Command {
  std::string_view word;
  Arguments arguments = Arguments::None;
  ParseArguments parse = nullptr;  // nullptr: the arguments are not read
  PayloadSize payload = nullptr;   // nullptr: no payload
  // A claimed payload over this is drained and refused, never allocated.
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  // The loop clears the cancel flag before the payload is read and after the run.
  bool cancellable = false;
  // Set: the payload goes to the sink as it arrives, and the handler gets none.
  PayloadSink sink = nullptr;
  Handler handle = nullptr;
};

// Every piece a sink receives but the last is this long: whole pixels of
// RGB bytes and whole floats, few enough to stay in a core's cache.
inline constexpr std::uint64_t kPayloadPiece = 3 << 16;
static_assert(kPayloadPiece % 3 == 0 && kPayloadPiece % sizeof(float) == 0);

// Argument readers, one per argument form.
bool parse_name(std::string_view rest, Request& request);    // the rest, trimmed
bool parse_seed(std::string_view rest, Request& request);    // 0 when unreadable
bool parse_size(std::string_view rest, Request& request);    // "w h" among other pieces
bool parse_points(std::string_view rest, Request& request);  // "n" and an optional "whole"
bool parse_count(std::string_view rest, Request& request);   // "n", nothing else: false otherwise
bool parse_expand(std::string_view rest, Request& request);  // seed, strength and JSON prompt

// The payload size of a command whose payload is always N bytes.
template <std::uint64_t N>
unsigned __int128 bytes(const Request&) {
  return N;
}

// Parses a request line (the raw line, newline included) against `commands`.
// The trimmed line is a command word, alone or followed by a space and its
// arguments. No matching row, or arguments its row refuses, give a request
// without a command.
Request parse_request(std::string_view line, std::span<const Command> commands);

// The payload the request carries, in bytes; 0 without a command.
unsigned __int128 payload_size(const Request& request);

}  // namespace lumaret::ai
