// The command table of the AI helper: request lines parsed into plain
// records, and the payload size each one claims.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumaret::ai {

enum class Command {
  unknown,
  models, model_prepare, model_progress, model_remove,
  sam_ready, sam_prepare, sam_open, sam_encode, sam_mask,
  lama_ready, lama_best, lama_prepare, lama_warm, lama,
  parts_ready, parts_prepare, parts,
  depth_ready, depth,
  faces, embed,
  rawdenoise_ready, rawdenoise_prepare, rawdenoise,
  expand,
};

struct Request {
  Command command = Command::unknown;
  std::string name;          // model-prepare, model-progress, model-remove
  std::uint32_t width = 0;   // sam-encode
  std::uint32_t height = 0;  // sam-encode
  std::uint64_t count = 0;   // sam-mask points, embed crops
  bool whole = false;        // sam-mask
  std::uint32_t seed = 0;    // lama, expand
  float strength = 1.0f;     // expand
  std::string prompt;        // expand
};

// Fixed payload sizes, in bytes.
inline constexpr std::uint64_t kLamaPicture = 512 * 512 * 3;
inline constexpr std::uint64_t kLamaMask = 512 * 512;
inline constexpr std::uint64_t kPartsPicture = 256 * 256 * 3;
inline constexpr std::uint64_t kDepthPicture = 518 * 518 * 3;
inline constexpr std::uint64_t kFacesPicture = 640 * 640 * 3;
inline constexpr std::uint64_t kEmbedCrop = 112 * 112 * 3;
inline constexpr std::uint64_t kRawdenoiseFloats = 786432;
inline constexpr std::uint64_t kExpandPicture = 1024 * 1024 * 3;
inline constexpr std::uint64_t kExpandMask = 1024 * 1024;
inline constexpr std::uint64_t kPointBytes = 12;

// Bounds on sizes a request line can claim, far above real pictures and
// point lists: a request past them is drained and refused instead of
// allocating what the line says.
inline constexpr std::uint64_t kMaxPictureBytes = 1ull << 30;   // 357 megapixels of RGB
inline constexpr std::uint64_t kMaxPoints = 1u << 20;           // 12 MiB of points
inline constexpr std::uint64_t kMaxCrops = 4096;                // 147 MiB of crops

// Parses a request line (the raw line, newline included). Lines that match no
// command, and "embed" with an unparsable count, give Command::unknown.
Request parse_request(std::string_view line);

// The payload the request carries, in bytes; wide because the product of two
// claimed 32-bit sizes and 3 does not fit in 64 bits.
unsigned __int128 payload_size(const Request& request);

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view text);

// An unsigned decimal number with an optional leading "+", nothing else.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

}  // namespace lumaret::ai
