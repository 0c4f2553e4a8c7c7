// "people": the faces of several photos grouped by person at the
// publisher's same-person threshold, and a missing extension said once.
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "lumaret-client/commands/identity.h"
#include "tests/client/client_support.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;
using People = std::vector<std::vector<std::size_t>>;

// A unit vector in the plane of the first two axes, at `degrees`.
std::vector<float> at_angle(double degrees) {
  const double r = degrees * std::acos(-1.0) / 180;
  return {static_cast<float>(std::cos(r)), static_cast<float>(std::sin(r)), 0};
}

TEST(IdentityGroups, FacesLinkIntoPeopleAtTheThreshold) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The angle whose cosine is the threshold, and a little either side.
  const double at = std::acos(client::kSamePerson) * 180 / std::acos(-1.0);
  struct Case {
    const char* name;
    std::vector<std::vector<float>> faces;
    People people;
  } cases[] = {
      {"no faces", {}, {}},
      {"one face", {at_angle(0)}, {{0}}},
      {"the same vector twice", {at_angle(10), at_angle(10)}, {{0, 1}}},
      {"strangers", {{1, 0, 0}, {0, 1, 0}}, {{0}, {1}}},
      {"opposites", {at_angle(0), at_angle(180)}, {{0}, {1}}},
      {"just inside the threshold", {at_angle(0), at_angle(at - 0.05)}, {{0, 1}}},
      {"just outside it", {at_angle(0), at_angle(at + 0.05)}, {{0}, {1}}},
      // 0 and 2 are far apart (cosine -0.5) but each is near 1 (0.5): one person.
      {"a chain links its ends", {at_angle(0), at_angle(60), at_angle(120)}, {{0, 1, 2}}},
      {"a person's faces in order, people by their first face",
       {at_angle(90), at_angle(0), at_angle(95), at_angle(5), {0, 0, 1}},
       {{0, 2}, {1, 3}, {4}}},
      {"an all-zero vector is nobody else", {at_angle(0), {0, 0, 0}, at_angle(1)}, {{0, 2}, {1}}},
      {"a vector of NaN is nobody else", {at_angle(0), {nan, nan, nan}, at_angle(1)}, {{0, 2}, {1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> flat;
    for (const auto& face : c.faces) flat.insert(flat.end(), face.begin(), face.end());
    EXPECT_EQ(client::group_people(flat, 3), c.people);
  }
  // The cosine of unit vectors is their dot product.
  EXPECT_NEAR(client::similarity(at_angle(0), at_angle(60)), 0.5, 1e-6);
}

std::string base64(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  text.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                                       static_cast<int>(bytes.size()))));
  return text;
}

class ClientPeople : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(models_);
    std::filesystem::copy_file(sample("face_detection_yunet_2023mar.onnx"), models_ / "face_detection_yunet_2023mar.onnx");
    auto astronaut = client::read_image(sample("skimage_astronaut.png"));
    ASSERT_TRUE(astronaut);
    // The same face on a wider canvas, and the face with red and blue
    // swapped: to the tint embedder another person.
    client::Image wide(1024, 640, {90, 90, 90});
    for (int y = 0; y < astronaut->height; ++y)
      std::copy_n(astronaut->at(0, y), astronaut->width * 3, wide.at(300, 100 + y));
    ASSERT_TRUE(client::write_png(wide, wide_));
    client::Image swapped = *astronaut;
    for (std::size_t i = 0; i < swapped.pixels.size(); i += 3) std::swap(swapped.pixels[i], swapped.pixels[i + 2]);
    ASSERT_TRUE(client::write_png(swapped, swapped_));
  }
  void install_embedder() {
    std::filesystem::copy_file(fixture("sface_tint.onnx"), models_ / "face_recognition_sface_2021dec.onnx");
    std::ofstream(manifest_) << R"({"files":{"face_recognition_sface_2021dec.onnx":{"url":"https://127.0.0.1:9/s.onnx","sha256":")"
                             << file_sha256(fixture("sface_tint.onnx")) << "\"}}}\n";
  }
  std::map<std::string, std::string> env() const {
    return {{"LUMARET_MODELS", models_.string()}, {"LUMARET_MODEL_MANIFEST", manifest_.string()}};
  }
  TempDir dir_;
  std::filesystem::path models_ = dir_ / "models";
  std::filesystem::path manifest_ = dir_ / "manifest.json";
  std::string astronaut_ = sample("skimage_astronaut.png");
  std::string wide_ = (dir_ / "wide.png").string();
  std::string swapped_ = (dir_ / "swapped\xff.png").string();
};

TEST_F(ClientPeople, TheTableEndsWithWhoIsWho) {
  install_embedder();
  const ClientRun run = run_client({"people", astronaut_, sample("skimage_coffee.png"), wide_, swapped_}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("cosine similarity of 3 faces (1 = the same vector; 0.363 or more: the same person)\n"));
  // The swapped face against the other two: far apart.
  EXPECT_THAT(run.out, testing::ContainsRegex("\n  3 swapped.\\.png#1 +-0\\.9[0-9]+ +-0\\.9[0-9]+ +1\\.000\n"));
  EXPECT_THAT(run.out, testing::EndsWith("2 people (faces linked by a similarity of 0.363 or more):\n"
                                         "  person 1: skimage_astronaut.png#1, wide.png#1\n"
                                         "  person 2: swapped\xff.png#1\n"));
}

// Two photos of one name in two folders are told apart by their paths; the
// same path twice by its place in the list.
TEST_F(ClientPeople, PhotosOfTheSameNameAreToldApart) {
  install_embedder();
  std::filesystem::create_directories(dir_ / "other");
  const std::string twin = (dir_ / "other" / "wide.png").string();
  std::filesystem::copy_file(wide_, twin);
  const ClientRun run = run_client({"people", wide_, twin, astronaut_, astronaut_}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, testing::EndsWith("1 person (faces linked by a similarity of 0.363 or more):\n"
                                         "  person 1: " + wide_ + "#1, " + twin + "#1, " + astronaut_ + " (input 3)#1, " +
                                         astronaut_ + " (input 4)#1\n"));
}

TEST_F(ClientPeople, TheJsonSummaryListsThePeople) {
  install_embedder();
  const ClientRun run =
      run_client({"people", "--json", "-j", "2", astronaut_, sample("skimage_coffee.png"), swapped_, wide_}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<Json> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  ASSERT_EQ(lines.size(), 5u) << run.out;
  const Json& summary = lines[4];
  const Json astronaut{{"file", astronaut_}, {"input", 0}, {"face", 0}};
  const Json swapped{{"file", {{"bytes", base64(swapped_)}}}, {"input", 2}, {"face", 0}};
  const Json wide{{"file", wide_}, {"input", 3}, {"face", 0}};
  EXPECT_EQ(summary["people"], (Json{Json{astronaut, wide}, Json{swapped}}));
  EXPECT_EQ(summary["threshold"], 0.363);
  ASSERT_EQ(summary["similarities"].size(), 3u);
  EXPECT_EQ(summary["similarities"][0]["b"], swapped);
  EXPECT_LT(summary["similarities"][0]["similarity"].get<double>(), -0.9);
  EXPECT_GT(summary["similarities"][1]["similarity"].get<double>(), 0.99);
}

// Without the people extension nothing runs: one line says what is missing
// and how to install it, with no line per input and no empty summary.
TEST_F(ClientPeople, AMissingExtensionIsSaidOnceUpFront) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "table");
    std::vector<std::string> args{"people"};
    if (json) args.push_back("--json");
    args.insert(args.end(), {astronaut_, wide_, swapped_});
    const ClientRun run = run_client(args, {{"LUMARET_MODELS", models_.string()}, {"LUMARET_MODEL_MANIFEST", ""}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "lumaret people: the people extension is not installed; `lumaret install people` installs it (39 MiB)\n");
  }
  std::filesystem::remove(models_ / "face_detection_yunet_2023mar.onnx");
  const ClientRun both = run_client({"people", astronaut_}, {{"LUMARET_MODELS", models_.string()}, {"LUMARET_MODEL_MANIFEST", ""}});
  EXPECT_EQ(both.err,
            "lumaret people: the faces and people extensions are not installed; `lumaret install faces` and "
            "`lumaret install people` install them (1 MiB + 39 MiB)\n");
}

}  // namespace
}  // namespace lumaret::test
