// The object-removal requests over real pipes, as the editor drives them:
// the readiness answers, warming, the engine choice, step lines and the
// cancel flag of diffusion runs.
#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>

#include "lumaret-ai/generative/diffusion.h"
#include "tests/ai/removal_support.h"
#include "tests/support/pipe_driver.h"

namespace lumaret::test {
namespace {
namespace fs = std::filesystem;

constexpr std::size_t kPicture = 786432;
constexpr std::size_t kMask = 262144;
constexpr const char* kArchive = "moebius-ft_places2-512-coreml.zip";

std::vector<std::uint8_t> payload(std::uint8_t shade) {
  std::vector<std::uint8_t> bytes(kPicture + kMask);
  for (std::size_t i = 0; i < kPicture; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + shade);
  for (std::size_t i = kPicture + 100000; i < kPicture + 140000; ++i) bytes[i] = 1;
  return bytes;
}

class Removal : public ::testing::Test {
 protected:
  TempDir models, tmp;

  // With a manifest, models come from the addresses it names.
  PipeDriver helper(const fs::path& manifest = {}) {
    std::map<std::string, std::string> env{{"LUMARET_MODELS", models.path().string()},
                                           {"TMPDIR", tmp.path().string()}};
    if (!manifest.empty()) env.emplace("LUMARET_MODEL_MANIFEST", manifest.string());
    return PipeDriver(program_path("lumaret-ai-helper"), env);
  }
  fs::path flag(const PipeDriver& p) const { return tmp / fmt::format("lumaret-cancel-{}", p.pid()); }

  // Installs the remover from a generated archive, as "model-prepare" would.
  void install_remover(const std::string& archive = kArchive) {
    ScopedEnv env("LUMARET_MODELS", models.path().string());
    fs::copy_file(removal_fixture(archive), models / kArchive, fs::copy_options::overwrite_existing);
    auto installed = ai::diffusion::install_archive(models / kArchive);
    ASSERT_TRUE(installed) << installed.error().message();
  }

  // Sends one "lama" request; collects its step lines and returns the reply.
  std::string lama(PipeDriver& p, const std::string& line, std::uint8_t shade, std::vector<std::string>& steps,
                   std::vector<std::uint8_t>* result = nullptr) {
    p.send(line);
    p.write(payload(shade));
    for (;;) {
      auto got = p.read_line();
      if (!got) return "<end of output>";
      if (got->rfind("step ", 0) == 0) {
        steps.push_back(*got);
        continue;
      }
      if (*got == "ok") {
        auto bytes = p.read_bytes(kPicture);
        if (result) *result = bytes;
      }
      return *got;
    }
  }

  static std::vector<std::string> step_lines(std::size_t count, std::size_t total) {
    std::vector<std::string> lines;
    for (std::size_t i = 1; i <= count; ++i) lines.push_back(fmt::format("step {} {}", i, total));
    return lines;
  }
};

TEST_F(Removal, NothingInstalledAnswersNoAndWarmingOpensNothing) {
  auto p = helper();
  for (const char* line : {"lama-ready", "lama-best"}) {
    p.send(line);
    EXPECT_EQ(p.read_line(), "ok 0") << line;
  }
  p.send("lama-warm");
  EXPECT_EQ(p.read_line(), "ok");
  EXPECT_TRUE(fs::is_empty(models.path()));
  EXPECT_EQ(p.wait(), 0);
}

TEST_F(Removal, DiffusionRunsWriteStepLinesAndAreRepeatable) {
  install_remover();
  auto p = helper();
  for (const char* line : {"lama-ready", "lama-best"}) {
    p.send(line);
    EXPECT_EQ(p.read_line(), "ok 1") << line;
  }
  p.send("lama-warm");
  EXPECT_EQ(p.read_line(), "ok");

  std::vector<std::string> steps;
  std::vector<std::uint8_t> first, again, other;
  ASSERT_EQ(lama(p, "lama 7", 0, steps, &first), "ok");
  EXPECT_EQ(steps, step_lines(9, 10));
  ASSERT_EQ(first.size(), kPicture);
  steps.clear();
  ASSERT_EQ(lama(p, "lama +7", 0, steps, &again), "ok");
  EXPECT_EQ(steps, step_lines(9, 10));
  EXPECT_EQ(again, first);
  ASSERT_EQ(lama(p, "lama 8", 0, steps, &other), "ok");
  EXPECT_NE(other, first);
  EXPECT_FALSE(fs::exists(flag(p)));
  EXPECT_EQ(p.wait(), 0);
}

TEST_F(Removal, AFlagCreatedDuringARunCancelsItAtTheNextStep) {
  install_remover("slow/" + std::string(kArchive));
  auto p = helper();
  p.send("lama 3");
  p.write(payload(0));
  ASSERT_EQ(p.read_line(), "step 1 10");
  test::write_file(flag(p), "");
  std::vector<std::string> lines;
  for (auto line = p.read_line(); line; line = p.read_line()) {
    lines.push_back(*line);
    if (line->rfind("step ", 0) != 0) break;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "err cancelled");
  // The check follows each step line, so the run may stop at the very step
  // whose line was read; it never reaches the last one.
  EXPECT_LT(lines.size(), 9u);
  EXPECT_FALSE(fs::exists(flag(p)));

  // The models stay loaded: the next run needs nothing on disk.
  fs::remove_all(models / "moebius-512");
  std::vector<std::string> steps;
  EXPECT_EQ(lama(p, "lama 3", 0, steps), "ok");
  EXPECT_EQ(steps, step_lines(9, 10));
  EXPECT_EQ(p.wait(), 0);
}

TEST_F(Removal, AStaleFlagIsClearedButADirectoryThereKeepsCancelling) {
  install_remover();
  auto p = helper();
  test::write_file(flag(p), "stale");
  std::vector<std::string> steps;
  EXPECT_EQ(lama(p, "lama", 0, steps), "ok");
  EXPECT_EQ(steps.size(), 9u);
  EXPECT_FALSE(fs::exists(flag(p)));

  // A directory survives the file removal: every run stops at its first step.
  fs::create_directory(flag(p));
  for (int run = 0; run < 2; ++run) {
    steps.clear();
    EXPECT_EQ(lama(p, "lama", 0, steps), "err cancelled");
    EXPECT_EQ(steps, step_lines(1, 10));
  }
  fs::remove(flag(p));
  steps.clear();
  EXPECT_EQ(lama(p, "lama", 0, steps), "ok");
  EXPECT_EQ(p.wait(), 0);
}

TEST_F(Removal, LamaServesUntilTheRemoverIsInstalledThenGivesWay) {
  HttpsServer server;
  const auto manifest = server.write_manifest(
      {{"inpainting_lama_2025jan.onnx", serve_fixture(server, "inpainting_lama_2025jan.onnx", "lama.onnx")},
       {kArchive, serve_fixture(server, kArchive, kArchive)}});
  auto p = helper(manifest);
  // Warming with nothing installed neither opens nor downloads anything.
  p.send("lama-warm");
  EXPECT_EQ(p.read_line(), "ok");
  EXPECT_TRUE(server.requests().empty());

  // The first "lama" fetches LaMa; it writes no step lines and ignores even
  // a directory at the flag path.
  fs::create_directory(flag(p));
  std::vector<std::string> steps;
  std::vector<std::uint8_t> result;
  ASSERT_EQ(lama(p, "lama 5", 0, steps, &result), "ok");
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(server.count("/lama.onnx"), 1u);
  const auto sent = payload(0);
  EXPECT_EQ(result[3 * 100000], 128);  // a masked pixel: 127.5 rounded
  EXPECT_EQ(result[0], sent[0]);       // an unmasked one comes back as sent
  // Every byte, across the pieces the reply is made and written in.
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kPicture; ++i) wrong += result[i] != (sent[kPicture + i / 3] ? 128 : sent[i]);
  EXPECT_EQ(wrong, 0u);
  fs::remove(flag(p));
  p.send("lama-ready");
  EXPECT_EQ(p.read_line(), "ok 1");
  p.send("lama-best");
  EXPECT_EQ(p.read_line(), "ok 0");

  // Installing the remover (through its own download) upgrades the next run.
  {
    ScopedEnv env("LUMARET_MODELS", models.path().string());
    env.set("LUMARET_MODEL_MANIFEST", manifest.string());
    auto prepared = ai::diffusion::Remover::prepare();
    ASSERT_TRUE(prepared) << prepared.error().message();
  }
  EXPECT_EQ(server.count(std::string("/") + kArchive), 1u);
  p.send("lama-best");
  EXPECT_EQ(p.read_line(), "ok 1");
  ASSERT_EQ(lama(p, "lama 5", 0, steps), "ok");
  EXPECT_EQ(steps, step_lines(9, 10));
  EXPECT_EQ(server.count("/lama.onnx"), 1u);
  EXPECT_EQ(p.wait(), 0);
}

TEST_F(Removal, WarmingUpgradesAnOpenLamaOnceTheRemoverIsInstalled) {
  HttpsServer server;
  const auto manifest = server.write_manifest(
      {{"inpainting_lama_2025jan.onnx", serve_fixture(server, "inpainting_lama_2025jan.onnx", "lama.onnx")}});
  auto p = helper(manifest);
  p.send("lama-prepare");
  EXPECT_EQ(p.read_line(), "ok");
  p.send("lama-warm");
  EXPECT_EQ(p.read_line(), "ok");
  install_remover();
  // The warm-up opens the remover, so the run that follows steps at once.
  p.send("lama-warm");
  EXPECT_EQ(p.read_line(), "ok");
  fs::remove_all(models / "moebius-512");
  std::vector<std::string> steps;
  EXPECT_EQ(lama(p, "lama", 0, steps), "ok");
  EXPECT_EQ(steps.size(), 9u);
  EXPECT_EQ(server.count("/lama.onnx"), 1u);
  EXPECT_EQ(p.wait(), 0);
}

}  // namespace
}  // namespace lumaret::test
