// "people": identity vectors of the faces in one or more photos, compared
// and grouped by person.
// Each face is aligned on its five landmarks into the embedder's 112 × 112
// crop, the way face recognisers of this family are trained.
#include "lumaret-client/commands/people.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <filesystem>

#include "lumaret-ai/protocol/settings.h"
#include "lumaret-client/cli.h"
#include "lumaret-client/commands/catalogue.h"
#include "lumaret-client/commands/faces.h"
#include "lumaret-client/commands/identity.h"
#include "lumaret-client/helpers/ai.h"
#include "lumaret-client/helpers/batch.h"
#include "lumaret-client/helpers/raw.h"
#include "lumaret-client/output.h"
#include "lumaret-client/progress.h"
#include "lumaret-client/usage.h"

namespace lumaret::client {
namespace {

constexpr int kCrop = ai::model_inputs::kFaceCropSide;
constexpr std::size_t kDims = kEmbeddingSize;
// Where the five landmarks belong in a 112 × 112 crop.
constexpr std::array<double, 10> kTemplate{38.2946, 51.6963, 73.5318, 51.5014, 56.0252,
                                           71.7366, 41.5493, 92.3655, 70.7299, 92.2041};

}  // namespace

// The similarity transform (scale, rotation, shift) taking the landmarks
// closest to the template, as q = a·p + b over complex numbers; the crop is
// sampled through its inverse.
Image align_face(const Image& photo, const Face& face) {
  using C = std::complex<double>;
  // Both point sets are first centred on their means, which takes the shift out of the fit and
  // leaves scale and rotation to the single complex factor a.
  C p_mean, q_mean;
  for (int k = 0; k < 5; ++k) {
    p_mean += C(face.landmarks[2 * k], face.landmarks[2 * k + 1]) / 5.0;
    q_mean += C(kTemplate[2 * k], kTemplate[2 * k + 1]) / 5.0;
  }
  C num;
  double den = 0;
  for (int k = 0; k < 5; ++k) {
    const C p = C(face.landmarks[2 * k], face.landmarks[2 * k + 1]) - p_mean;
    const C q = C(kTemplate[2 * k], kTemplate[2 * k + 1]) - q_mean;
    // The least-squares solution for a is the sum of q·conj(p) over the sum of |p|². Upright
    // landmarks spaced twice as wide as the template have p = 2q, which gives a = 2/4 = 0.5. A
    // complex factor can turn and scale but not mirror.
    num += q * std::conj(p);
    den += std::norm(p);
  }
  // The denominator is zero when all five landmarks coincide. A factor of 1 then leaves a plain
  // shift instead of a division by zero.
  const C a = den > 0 ? num / den : C(1);
  const C b = q_mean - a * p_mean;
  Image crop(kCrop, kCrop);
  for (int v = 0; v < kCrop; ++v)
    for (int u = 0; u < kCrop; ++u) {
      // Going from crop pixel back to photo point gives every crop pixel a value, with no holes
      // where the face is enlarged.
      const C source = (C(u, v) - b) / a;
      // A face near the border can ask for points outside the photo; clamping repeats the edge
      // pixels there and keeps the indexes valid.
      const double sx = std::clamp(source.real(), 0.0, photo.width - 1.0);
      const double sy = std::clamp(source.imag(), 0.0, photo.height - 1.0);
      const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
      // On the last column or row there is no next neighbour, so the pixel is blended with itself.
      const int x1 = std::min(x0 + 1, photo.width - 1), y1 = std::min(y0 + 1, photo.height - 1);
      // Weights of the bilinear blend: sx = 10.25 gives fx = 0.25, so column 10 counts for 75% and
      // column 11 for 25%.
      const double fx = sx - x0, fy = sy - y0;
      for (int c = 0; c < 3; ++c) {
        const double top = photo.at(x0, y0)[c] * (1 - fx) + photo.at(x1, y0)[c] * fx;
        const double bottom = photo.at(x0, y1)[c] * (1 - fx) + photo.at(x1, y1)[c] * fx;
        crop.at(u, v)[c] = static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
      }
    }
  return crop;
}

Result<std::vector<float>> embed_faces(Helper& helper, const std::vector<Image>& crops) {
  std::vector<std::uint8_t> batch;
  // The request names just the number of crops, so each one must be kCrop × kCrop with three bytes
  // per pixel, as align_face makes them. Their order here is the order of the vectors.
  for (const auto& crop : crops) batch.insert(batch.end(), crop.pixels.begin(), crop.pixels.end());
  auto words = ask(helper, fmt::format("embed {}", crops.size()), {batch});
  if (!words) return std::unexpected(words.error());
  // The floats follow the reply words, so they are read from the same helper straight after ask
  // succeeds.
  return helper.read_floats(crops.size() * kDims);
}

static Result<BatchResult> people_job(const BatchInput& input, HelperSlot& slot) {
  // The crops are cut from the photo at full size.
  auto found = find_faces(input, slot, false);
  if (!found) return std::unexpected(found.error());
  // A photo without faces skips the embedding and is no error; it still passes through draw_found
  // and returns its result.
  if (!found->faces.empty()) {
    auto start = Clock::now();
    std::vector<Image> crops;
    for (const auto& face : found->faces) crops.push_back(align_face(found->photo, face));
    // Added to, not assigned, because the result comes out of find_faces. The clock restarts
    // before slot.take(), so getting hold of the helper counts as helper time.
    found->result.client_seconds += seconds_since(start);
    start = Clock::now();
    auto helper = slot.take();
    if (!helper) return std::unexpected(helper.error());
    auto vectors = embed_faces(**helper, crops);
    if (!vectors) return std::unexpected(vectors.error());
    slot.release();
    // The vectors travel in kept to collect in run_people_json, which cuts them back into faces by
    // length.
    found->result.kept = std::move(*vectors);
    found->result.helper_seconds += seconds_since(start);
  }
  if (auto drawn = draw_found(input, *found); !drawn) return std::unexpected(drawn.error());
  return std::move(found->result);
}

static Status run_people_json(const Args& args) {
  {
    // Said once, before any input, rather than as every input's failure.
    auto helper = start_ai();
    if (!helper) return std::unexpected(helper.error());
    if (auto ready = require_installed(*helper, {"faces", "people"}); !ready) return ready;
  }
  struct Owner {
    std::size_t input;
    std::string file;
    std::size_t face;
  };
  // Owner i belongs to the kEmbeddingSize floats starting at i * kEmbeddingSize in vectors. The
  // two lists must grow together, in the same order, or similarities would be credited to the
  // wrong faces.
  std::vector<Owner> owners;
  std::vector<float> vectors;
  const auto collect = [&](const BatchInput& input, BatchResult& result) {
    // The number of faces follows from the number of floats, so a photo with no vectors adds no
    // owner. Index i is also the face's place in the detector's list, since people_job embeds the
    // crops in that order.
    const std::size_t count = result.kept.size() / kEmbeddingSize;
    for (std::size_t i = 0; i < count; ++i) owners.push_back({input.index, input.path, i});
    vectors.insert(vectors.end(), result.kept.begin(), result.kept.end());
  };
  Status done = run_batch(args, {"lumaret-ai-helper", "photos", people_job, collect,
                                 {std::string(ai::settings::yunet().name), std::string(ai::settings::sface().name)}});
  // Other failures do not stop here: the summary is still written for the faces that were
  // collected, and done is returned at the end so the failure is reported too.
  if (!done && (interrupts() > 0 || is_output_error(done.error()) || is_usage_error(done.error()))) return done;
  const auto owner = [&](std::size_t i) {
    return Json{{"file", name_json(owners[i].file)}, {"input", owners[i].input}, {"face", owners[i].face}};
  };
  const auto vector = [&](std::size_t i) { return std::span<const float>(vectors).subspan(i * kEmbeddingSize, kEmbeddingSize); };
  Json pairs = Json::array();
  // Unordered pairs without self-pairs: three faces give 0-1, 0-2 and 1-2. Rounding to four
  // decimals touches the output alone; group_people compares the full values again.
  for (std::size_t a = 0; a < owners.size(); ++a)
    for (std::size_t b = a + 1; b < owners.size(); ++b)
      pairs.push_back(Json{{"a", owner(a)}, {"b", owner(b)}, {"similarity", decimals(similarity(vector(a), vector(b)), 4)}});
  Json people = Json::array();
  for (const auto& person : group_people(vectors, kEmbeddingSize)) {
    Json faces = Json::array();
    for (const std::size_t face : person) faces.push_back(owner(face));
    people.push_back(std::move(faces));
  }
  const Json summary{{"similarities", std::move(pairs)}, {"threshold", kSamePerson}, {"people", std::move(people)}};
  if (auto put = write_line(json_text(summary)); !put) return put;
  return done;
}

// How the table names each input: its file name, unless another input has
// the same one; then the path as given, and when that too is given twice,
// its place in the list.
static std::vector<std::string> input_names(const std::vector<std::string>& paths) {
  const auto base = [](const std::string& path) { return std::filesystem::path(path).filename().string(); };
  std::vector<std::string> names;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The count includes the path itself, so 1 means unique. a/x.jpg, b/x.jpg and c/y.jpg become
    // a/x.jpg, b/x.jpg and y.jpg; a/x.jpg given twice becomes "a/x.jpg (input 1)" and "a/x.jpg
    // (input 2)".
    const auto same = [&](auto key) {
      return std::count_if(paths.begin(), paths.end(), [&](const std::string& other) { return key(other) == key(paths[i]); });
    };
    if (same(base) == 1) names.push_back(base(paths[i]));
    else if (same([](const std::string& path) { return path; }) == 1) names.push_back(paths[i]);
    else names.push_back(fmt::format("{} (input {})", paths[i], i + 1));
  }
  return names;
}

// One helper serves all photos here, and the first photo that fails ends the run, because the
// table is printed after all crops have been embedded together.
static Status run_people(const Args& args) {
  if (args.has("json")) return run_people_json(args);
  auto helper = start_ai();
  if (!helper) return std::unexpected(helper.error());
  if (auto ready = require_installed(*helper, {"faces", "people"}); !ready) return ready;
  std::vector<Image> crops;
  std::vector<std::string> labels;
  const auto names = input_names(args.positional);
  for (std::size_t input = 0; input < args.positional.size(); ++input) {
    const std::string& path = args.positional[input];
    auto photo = read_picture(path);
    if (!photo) return std::unexpected(photo.error());
    auto faces = detect_faces(*helper, *photo);
    if (!faces) return std::unexpected(faces.error());
    for (std::size_t i = 0; i < faces->size(); ++i) {
      // crops and labels grow in step, and their common index numbers a face in the sheet, the
      // table and the groups. The number after # starts again at 1 for each photo.
      crops.push_back(align_face(*photo, (*faces)[i]));
      labels.push_back(fmt::format("{}#{}", names[input], i + 1));
    }
  }
  if (crops.empty()) return fail("no face found");
  auto vectors = embed_faces(*helper, crops);
  if (!vectors) return std::unexpected(vectors.error());

  if (auto sheet_path = args.get("crops")) {
    // One row of squares: three faces make a sheet of 336 × 112.
    Image sheet(kCrop * static_cast<int>(crops.size()), kCrop);
    for (std::size_t i = 0; i < crops.size(); ++i)
      for (int y = 0; y < kCrop; ++y)
        std::copy_n(crops[i].at(0, y), kCrop * 3, sheet.at(static_cast<int>(i) * kCrop, y));
    // A second pass, so that copying the next crop cannot cover a label that reaches past its own
    // square.
    for (std::size_t i = 0; i < crops.size(); ++i)
      draw_label(sheet, static_cast<int>(i) * kCrop, 0, std::to_string(i + 1), 1, {255, 255, 255});
    if (auto written = write_image(sheet, *sheet_path); !written) return written;
  }
  const auto vector = [&](std::size_t i) { return std::span<const float>(*vectors).subspan(i * kDims, kDims); };
  say("cosine similarity of {} face{} (1 = the same vector; {} or more: the same person)\n", crops.size(),
      crops.size() == 1 ? "" : "s", kSamePerson);
  for (std::size_t i = 0; i < crops.size(); ++i) {
    std::string row = fmt::format("{:3} {:<28}", i + 1, labels[i]);
    // The full square is printed, so values appear twice, mirrored about a diagonal of each face
    // with itself, which is about 1 for unit vectors.
    for (std::size_t j = 0; j < crops.size(); ++j) row += fmt::format(" {:6.3f}", similarity(vector(i), vector(j)));
    say("{}\n", row);
  }
  const auto people = group_people(*vectors, kDims);
  say("{} {} (faces linked by a similarity of {} or more):\n", people.size(), people.size() == 1 ? "person" : "people",
      kSamePerson);
  for (std::size_t p = 0; p < people.size(); ++p) {
    std::string faces;
    for (const std::size_t face : people[p]) faces += fmt::format("{}{}", faces.empty() ? "" : ", ", labels[face]);
    say("  person {}: {}\n", p + 1, faces);
  }
  return {};
}

std::vector<Command> people_commands() {
  // Only the first part goes through fmt::format, for the crop side and the threshold. The second
  // is appended as it stands because its JSON braces would be read as format fields.
  static const std::string details =
      fmt::format("Finds the faces, aligns each on its landmarks into a {0}×{0} crop, prints the cosine\n"
                  "similarity of their identity vectors for every pair, and groups the faces into people:\n"
                  "two faces at {1} or more are one person, and so is every chain of such pairs. Needs\n",
                  kCrop, kSamePerson) +
      "the faces and people extensions. With --json, one line per photo as \"faces --json\"\n"
      "writes it, then {\"similarities\": [{\"a\", \"b\", \"similarity\"}], \"threshold\",\n"
      "\"people\": [[FACE, ...], ...]}, each FACE (a, b too) {\"file\", \"input\", \"face\"} (from 0).";
  return {
      {"people", "PHOTO... | --json PHOTO...", "who is who: the faces of one or more photos grouped by person", details,
       with_batch_options({{"crops", "FILE.png", "also write the aligned crops side by side, numbered"}}, true), 1,
       kAnyCount, run_people, [](const Args& args) -> Status {
         // The --json run leaves run_people before the sheet is made, so the pair is refused up
         // front rather than dropping --crops silently.
         if (args.has("json") && args.has("crops")) return fail("--crops does not go with --json");
         return check_batch(args, 1, 64, "one to 64 photos");
       }},
  };
}

}  // namespace lumaret::client
