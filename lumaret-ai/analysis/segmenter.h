// The segmenter behind the "masks" extension: it owns the encoder and the
// decoder, keeps the last picture's embedding between mask requests, and
// swaps in a Core ML encoder built on a background thread once it is ready.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "lumaret-ai/analysis/sam.h"
#include "lumaret-core/result.h"

namespace lumaret::ai {

class Segmenter {
 public:
  // Fetches "mask-object-sam21-small.dtmodel" into the models directory and
  // opens it.
  static Result<Segmenter> open();
  // Opens a package already in place; the Core ML cache goes under
  // `models_dir`. CPU encoder ("loading SAM encoder on cpu") and decoder
  // ("loading SAM decoder"); a missing graph fails with DtModel::graph's message.
  static Result<Segmenter> open_package(const std::filesystem::path& package, const std::filesystem::path& models_dir);
  // The same for the file at `package`, named `named` in messages.
  static Result<Segmenter> open_package(const std::filesystem::path& package, const std::filesystem::path& named,
                                        const std::filesystem::path& models_dir);

  // Starts, once per segmenter, a thread that builds the Core ML encoder and
  // leaves it in the shared slot; on failure it logs the warning "CoreML
  // unavailable ({chain}), the CPU encoder stays" and the CPU encoder is kept
  // for good. The segmenter joins that thread when it is destroyed, so no
  // build outlives it into the runtime's shutdown at exit.
  void load_faster();

  // Encodes the first width × height × 3 bytes of `rgb` and keeps the
  // embedding; a failure keeps the previous one.
  Status encode(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height);
  // The same for a picture already made the encoder's tensor (sam::preprocess).
  Status encode_tensor(std::span<const float> tensor);

  // Points as fractions of the picture; returns S and S × S mask bytes in
  // the square encoder frame, valid until the next call.
  Result<std::pair<std::uint32_t, std::span<const std::uint8_t>>> mask(std::span<const sam::PromptPoint> points,
                                                                       bool whole);

  // Fetches the package without opening it.
  static Result<std::filesystem::path> package();
  // Whether the package file is in the models directory (not verified).
  static bool is_ready();

  // For tests: whether the Core ML encoder has replaced the CPU one.
  bool runs_faster_encoder() const { return faster_in_use_; }

  struct FasterSlot {
    std::mutex mutex;
    std::optional<sam::Encoder> encoder;
  };

 private:
  Segmenter(sam::Encoder encoder, sam::Decoder decoder);

  sam::Encoder encoder_;
  sam::Decoder decoder_;
  std::optional<std::pair<std::vector<std::uint8_t>, CoreMlOptions>> pending_faster_;
  std::optional<sam::ImageEmbedding> embedding_;
  // The last mask's bytes; kept so that no request faults in a megabyte anew.
  std::vector<std::uint8_t> mask_bytes_;
  std::shared_ptr<FasterSlot> faster_slot_ = std::make_shared<FasterSlot>();
  bool faster_in_use_ = false;
  // Declared last, so it is joined before any other member goes.
  std::jthread builder_;
};

}  // namespace lumaret::ai
