// "parts": per-pixel portrait classes, one overlay per class.
#include "lumaret-client/commands/parts.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "lumaret-client/cli.h"
#include "lumaret-client/helpers/ai.h"
#include "lumaret-client/helpers/raw.h"
#include "lumaret-client/output.h"
#include "lumaret-client/output_file.h"
#include "lumaret-ai/protocol/model_inputs.h"

namespace lumaret::client {
namespace {

constexpr int kSide = ai::model_inputs::kPartsSide;
constexpr int kClasses = 6;
// The selfie multiclass model's classes, in its output order.
constexpr std::array<std::string_view, kClasses> kNames{"background", "hair", "body-skin", "face-skin", "clothes", "others"};
// Indexed by the same class number as kNames and the score channels, so the three orders must
// change together.
constexpr std::array<Rgb, kClasses> kColours{{{90, 90, 90}, {255, 170, 0}, {255, 90, 140}, {250, 220, 120}, {60, 140, 255}, {160, 60, 255}}};

// OUT-{class}.png beside OUT.png, one per class.
std::string class_file(const std::string& out, int c) {
  const std::filesystem::path out_path(out);
  return fmt::format("{}-{}{}", (out_path.parent_path() / out_path.stem()).string(), kNames[c],
                     out_path.extension().string());
}

}  // namespace

static Status check_parts(const Args& args) {
  std::vector<std::string> files;
  // The class files are not named on the command line, so they are derived here with the same
  // class_file that run_parts writes to. With the photo me-hair.png and the output me.png, class 1
  // would otherwise replace the photo.
  for (int c = 0; c < kClasses; ++c) files.push_back(class_file(args.positional[1], c));
  return refuse_inputs_as_outputs(files, std::span(args.positional).first(1));
}

static Status run_parts(const Args& args) {
  const std::string& in = args.positional[0];
  const std::string& out = args.positional[1];
  auto photo = read_picture(in);
  if (!photo) return std::unexpected(photo.error());
  auto scores = ask_square(*photo, kSide, "parts", static_cast<std::size_t>(kSide) * kSide * kClasses);
  if (!scores) return std::unexpected(scores.error());

  // Scores are interleaved: six per pixel, rows top to bottom.
  std::array<Gray, kClasses> maps;
  Gray winner(kSide, kSide);
  for (int c = 0; c < kClasses; ++c) maps[c] = Gray(kSide, kSide);
  for (std::size_t i = 0; i < static_cast<std::size_t>(kSide) * kSide; ++i) {
    int best = 0;
    for (int c = 0; c < kClasses; ++c) {
      // Class c of pixel i sits at i * 6 + c, so class 3 of pixel 2 is byte 15.
      maps[c].pixels[i] = (*scores)[i * kClasses + c];
      // Strictly greater, so a tie stays with the lower class: scores 10, 80, 80, 0, 0, 0 choose
      // class 1. maps[best] is already filled for this pixel because best is at most c.
      if (maps[c].pixels[i] > maps[best].pixels[i]) best = c;
    }
    winner.pixels[i] = static_cast<std::uint8_t>(best);
  }

  say("parts of {} ({}×{}):\n", in, photo->width, photo->height);
  Image combined = *photo;
  for (int c = 0; c < kClasses; ++c) {
    const Gray map = resize(maps[c], photo->width, photo->height);
    Image picture_c = *photo;
    overlay(picture_c, map, kColours[c], 0.6);
    const std::string path = class_file(out, c);
    if (auto written = write_image(picture_c, path); !written) return written;
    // The class's own picture above shows its graded scores; this map is all or nothing and marks
    // the pixels where the class won.
    Gray chosen(kSide, kSide);
    std::size_t count = 0;
    for (std::size_t i = 0; i < chosen.pixels.size(); ++i) {
      chosen.pixels[i] = winner.pixels[i] == c ? 255 : 0;
      count += winner.pixels[i] == c;
    }
    // Class 0 is left out, so the background keeps the photo's own colours; the legend below
    // starts at 1 for the same reason.
    if (c > 0) overlay(combined, resize(chosen, photo->width, photo->height), kColours[c], 0.45);
    // The share is measured in the model's frame, not the photo. Each pixel there has one winner,
    // so the six shares add up to 100% before rounding.
    say("  {:<11} {:5.1f}%  {}\n", kNames[c], 100.0 * count / chosen.pixels.size(), path);
  }
  // Integer division: a longer side of 3000 gives scale 6 and legend rows 84 pixels apart, while
  // anything below 1000 stays at scale 1.
  const int scale = std::max(1, std::max(photo->width, photo->height) / 500);
  int y = 4;
  for (int c = 1; c < kClasses; ++c, y += 14 * scale) draw_label(combined, 4, y, kNames[c], scale, kColours[c]);
  if (auto written = write_image(combined, out); !written) return written;
  say("  all classes   {}\n", out);
  return {};
}

std::vector<Command> parts_commands() {
  return {
      {"parts", "PHOTO OUT.png", "portrait parts: hair, skin, clothes; one overlay per class",
       "Writes OUT.png with every class coloured, and OUT-{class}.png with one class each\n"
       "(background, hair, body-skin, face-skin, clothes, others).",
       {}, 2, 2, run_parts, check_parts},
  };
}

}  // namespace lumaret::client
