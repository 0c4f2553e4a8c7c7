// "faces" and "people" with the real face detector on the real photo: the
// faces found in the detector's square frame land on the photo's own pixels.
#include <cstdio>
#include <cstring>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client/client_support.h"
#include "tests/client/exif_support.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr client::Rgb kBoxGreen{0, 255, 128};

// The astronaut on a wider grey canvas, at (dx, dy).
client::Image padded_astronaut(int dx, int dy) {
  auto astronaut = client::read_image(sample("skimage_astronaut.png"));
  client::Image canvas(1024, 640, {90, 90, 90});
  for (int y = 0; y < astronaut->height; ++y)
    std::copy_n(astronaut->at(0, y), astronaut->width * 3, canvas.at(dx, dy + y));
  return canvas;
}

struct Row {
  double score, left, top, width, height, right_eye_x, right_eye_y;
};

// The rows of the table "faces" prints.
std::vector<Row> face_rows(const std::string& out) {
  std::vector<Row> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    Row row{};
    int index = 0;
    if (std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %lf (%lf, %lf)", &index, &row.score, &row.left, &row.top,
                    &row.width, &row.height, &row.right_eye_x, &row.right_eye_y) == 8)
      rows.push_back(row);
  }
  return rows;
}

class ClientFaces : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(models_);
    std::filesystem::copy_file(sample("face_detection_yunet_2023mar.onnx"), models_ / "face_detection_yunet_2023mar.onnx");
  }
  std::map<std::string, std::string> env() const {
    return {{"LUMARET_MODELS", models_.string()}, {"LUMARET_MODEL_MANIFEST", ""}};
  }
  TempDir dir_;
  std::filesystem::path models_ = dir_ / "models";
};

TEST_F(ClientFaces, FindsTheFaceAndDrawsItWhereItIs) {
  const std::string out = (dir_ / "faces.png").string();
  const ClientRun run = run_client({"faces", sample("skimage_astronaut.png"), out}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith("1 face in "));
  const auto rows = face_rows(run.out);
  ASSERT_EQ(rows.size(), 1u);
  // Her face spans about x 180…270, y 65…175 of the 512×512 photo; her right
  // eye (left in the picture) is near (201, 105).
  EXPECT_GT(rows[0].score, 0.9);
  EXPECT_NEAR(rows[0].left, 180, 12);
  EXPECT_NEAR(rows[0].top, 65, 12);
  EXPECT_NEAR(rows[0].right_eye_x, 201, 6);
  EXPECT_NEAR(rows[0].right_eye_y, 105, 6);

  auto drawn = client::read_image(out);
  auto photo = client::read_image(sample("skimage_astronaut.png"));
  ASSERT_TRUE(drawn && photo);
  ASSERT_EQ(drawn->width, 512);
  ASSERT_EQ(drawn->height, 512);
  // The box's four sides are drawn; the photo away from the face is untouched.
  EXPECT_GT(count_colour(*drawn, kBoxGreen, 0), 2u * (91 + 111) * 2);
  std::size_t changed = 0;
  for (int y = 250; y < 512; ++y)
    for (int x = 0; x < 512; ++x) changed += std::memcmp(drawn->at(x, y), photo->at(x, y), 3) != 0;
  EXPECT_EQ(changed, 0u);
}

TEST_F(ClientFaces, AWiderPhotoMapsBackThroughItsOwnScale) {
  const std::string photo = (dir_ / "wide.png").string();
  ASSERT_TRUE(client::write_png(padded_astronaut(400, 60), photo));
  const ClientRun run = run_client({"faces", photo, (dir_ / "out.png").string()}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto rows = face_rows(run.out);
  ASSERT_EQ(rows.size(), 1u);
  // The same face, shifted: the 1024-wide photo went through 640 at 0.625.
  EXPECT_NEAR(rows[0].right_eye_x, 201 + 400, 8);
  EXPECT_NEAR(rows[0].right_eye_y, 105 + 60, 8);
}

TEST_F(ClientFaces, ARawFileIsAPictureToo) {
  const std::string out = (dir_ / "raw-faces.png").string();
  const ClientRun run = run_client({"faces", sample("canon_eos-550d_magiclantern.dng"), out}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("0 faces in "));
  EXPECT_THAT(run.out, HasSubstr("(1734×1156)"));
  auto drawn = client::read_image(out);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->width, 1734);
}

// No network (an address that refuses): the error, its cause, and how to
// get the model without a network.
TEST_F(ClientFaces, AMissingModelOfflineSaysWhyAndWhatToDo) {
  std::filesystem::remove(models_ / "face_detection_yunet_2023mar.onnx");
  const auto manifest = dir_ / "manifest.json";
  std::ofstream(manifest) << R"({"files":{"face_detection_yunet_2023mar.onnx":{"url":"https://127.0.0.1:9/y.onnx","sha256":")"
                          << std::string(64, 'a') << "\"}}}\n";
  const ClientRun run = run_client({"faces", sample("skimage_astronaut.png"), (dir_ / "out.png").string()},
                                   {{"LUMARET_MODELS", models_.string()},
                                    {"LUMARET_MODEL_MANIFEST", manifest.string()},
                                    {"LUMARET_LOG", ""}});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, testing::StartsWith("lumaret faces: face_detection_yunet_2023mar.onnx: download\n"
                                           "  cause: download of https://127.0.0.1:9/y.onnx failed: "));
  EXPECT_THAT(run.err, HasSubstr("Couldn't connect to server\n"));
  EXPECT_THAT(run.err, HasSubstr("  no network: copy the model files into the models directory (" + models_.string() +
                                 "), or name a mirror in a\n"));
  EXPECT_THAT(run.err, testing::EndsWith("see docs/models.md\n"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.png"));
  // With a log of the user's own, the records go to the screen as they come.
  const ClientRun logged = run_client({"faces", sample("skimage_astronaut.png"), (dir_ / "out.png").string()},
                                      {{"LUMARET_MODELS", models_.string()},
                                       {"LUMARET_MODEL_MANIFEST", manifest.string()},
                                       {"LUMARET_LOG", "info"}});
  EXPECT_EQ(logged.status, 1);
  EXPECT_THAT(logged.err, HasSubstr("[info] downloading https://127.0.0.1:9/y.onnx"));
}

// A phone picture stored sideways: the face is found where it stands in the
// upright picture, and the drawing is upright.
TEST_F(ClientFaces, SidewaysPhoneJpegIsTurnedBeforeTheDetector) {
  auto astronaut = client::read_image(sample("skimage_astronaut.png"));
  ASSERT_TRUE(astronaut);
  // A wide canvas, so that an unturned picture would come out tall.
  client::Image scene(700, 512, {90, 90, 90});
  for (int y = 0; y < astronaut->height; ++y) std::copy_n(astronaut->at(0, y), astronaut->width * 3, scene.at(0, y));
  ASSERT_TRUE(client::write_png(scene, (dir_ / "upright.png").string()));
  write_jpeg(stored_as(scene, 6), dir_ / "sideways.jpg", exif_segment(6, false));

  const ClientRun upright = run_client({"faces", (dir_ / "upright.png").string(), (dir_ / "a.png").string()}, env());
  const ClientRun sideways = run_client({"faces", (dir_ / "sideways.jpg").string(), (dir_ / "b.jpg").string()}, env());
  ASSERT_EQ(upright.status, 0) << upright.err;
  ASSERT_EQ(sideways.status, 0) << sideways.err;
  EXPECT_THAT(sideways.out, HasSubstr("1 face in"));
  EXPECT_THAT(sideways.out, HasSubstr("(700×512)"));
  int up_left = 0, up_top = 0, side_left = 0, side_top = 0;
  const auto row = [](const std::string& out, int& left, int& top) {
    const auto at = out.find("\n  1  ");
    ASSERT_NE(at, std::string::npos) << out;
    double score = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "\n  1 %lf %d %d", &score, &left, &top), 3) << out;
  };
  row(upright.out, up_left, up_top);
  row(sideways.out, side_left, side_top);
  EXPECT_NEAR(side_left, up_left, 6);
  EXPECT_NEAR(side_top, up_top, 6);
  // The drawing is a JPEG because its name says so, and upright.
  auto drawn = client::read_image((dir_ / "b.jpg").string());
  ASSERT_TRUE(drawn) << drawn.error().message();
  EXPECT_EQ(drawn->width, 700);
  EXPECT_EQ(drawn->height, 512);
  std::ifstream in(dir_ / "b.jpg", std::ios::binary);
  EXPECT_EQ(in.get(), 0xff);
  EXPECT_EQ(in.get(), 0xd8);
}

TEST_F(ClientFaces, PeopleAlignsTheSameFaceTheSameWayWhereverItIs) {
  // The generated embedder answers the crop's channel means, so equal crops
  // give equal vectors; the crops themselves show the alignment.
  const auto manifest = seed_models(models_, dir_ / "manifest.json", {});
  std::filesystem::copy_file(fixture("sface_probe.onnx"), models_ / "face_recognition_sface_2021dec.onnx");
  std::ofstream(manifest) << R"({"files":{"face_recognition_sface_2021dec.onnx":{"url":"https://127.0.0.1:9/s.onnx","sha256":")"
                          << file_sha256(fixture("sface_probe.onnx")) << "\"}}}\n";
  const std::string wide = (dir_ / "wide.png").string();
  ASSERT_TRUE(client::write_png(padded_astronaut(300, 100), wide));
  const std::string crops = (dir_ / "crops.png").string();
  const ClientRun run = run_client({"people", "--crops", crops, sample("skimage_astronaut.png"), wide},
                                   {{"LUMARET_MODELS", models_.string()}, {"LUMARET_MODEL_MANIFEST", manifest.string()}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith("cosine similarity of 2 faces"));
  EXPECT_THAT(run.out, HasSubstr("  1 skimage_astronaut.png#1       1.000  1.000\n"));
  EXPECT_THAT(run.out, HasSubstr("  2 wide.png#1                    1.000  1.000\n"));
  auto sheet = client::read_image(crops);
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->width, 224);
  ASSERT_EQ(sheet->height, 112);
  // Below the number labels, the two crops agree in 8×8 blocks to about 10
  // levels: the detector sees the face at half the size in the wide photo,
  // and its landmarks move by a few pixels. A mirrored crop differs by 43.
  double difference = 0;
  int blocks = 0;
  for (int by = 16; by + 8 <= 112; by += 8)
    for (int bx = 0; bx + 8 <= 112; bx += 8, ++blocks)
      for (int c = 0; c < 3; ++c) {
        int a = 0, b = 0;
        for (int y = by; y < by + 8; ++y)
          for (int x = bx; x < bx + 8; ++x) {
            a += sheet->at(x, y)[c];
            b += sheet->at(112 + x, y)[c];
          }
        difference += std::abs(a - b) / 64.0;
      }
  EXPECT_LT(difference / (blocks * 3), 14.0);
  // And the face fills the crop: skin, not the grey canvas or the dark suit.
  const std::uint8_t* cheek = sheet->at(40, 75);
  EXPECT_GT(cheek[0], 150);
  EXPECT_GT(cheek[0], cheek[2] + 30);
}

}  // namespace
}  // namespace lumaret::test
