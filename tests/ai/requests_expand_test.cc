// The "expand" request over pipes, as the editor drives it: step lines, the
// reply and its payload, prompts, and cancellation through the flag file.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "tests/ai/generative_support.h"
#include "tests/support/pipe_driver.h"
#include "tests/support/waiting.h"

namespace lumaret::test {
namespace {

using generative::fixture;
namespace fs = std::filesystem;

constexpr std::size_t kCanvas = 1024 * 1024 * 3, kMask = 1024 * 1024;

struct Helper {
  TempDir models, tmp;
  std::map<std::string, std::string> env() const {
    return {{"LUMARET_MODELS", models.path().string()}, {"TMPDIR", tmp.path().string()},
            {"LUMARET_LOG", "debug"}, {"EXPAND_GUIDANCE", ""}};
  }
  void install_expand() const {
    fs::copy(fixture("sdxl-inpaint-1024"), models / "sdxl-inpaint-1024", fs::copy_options::recursive);
  }
  void install_text() const { fs::copy(fixture("sdxl-text"), models / "sdxl-text", fs::copy_options::recursive); }
};

std::vector<std::uint8_t> payload(std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(kCanvas + kMask);
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < kCanvas; ++i) bytes[i] = static_cast<std::uint8_t>(random());
  for (std::size_t i = 0; i < kMask; ++i) bytes[kCanvas + i] = (i % 1024) >= 600 ? 255 : 0;
  return bytes;
}

// Sends one request; returns its step lines, its reply line and the result.
struct Answer {
  std::vector<std::string> steps;
  std::string reply;
  std::vector<std::uint8_t> result;
};
Answer expand(PipeDriver& p, const std::string& line, const std::vector<std::uint8_t>& bytes) {
  p.send(line);
  p.write(bytes);
  Answer answer;
  for (;;) {
    auto got = p.read_line();
    if (!got) return answer;
    if (!got->starts_with("step ")) {
      answer.reply = *got;
      break;
    }
    answer.steps.push_back(*got);
  }
  if (answer.reply == "ok") answer.result = p.read_bytes(kCanvas);
  return answer;
}

std::vector<std::string> steps_of(std::size_t k) {
  std::vector<std::string> lines;
  for (std::size_t i = 1; i <= k + 1; ++i) lines.push_back("step " + std::to_string(i) + " " + std::to_string(k + 1));
  return lines;
}

std::size_t count(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

TEST(ExpandRequest, ExpandRunsFromNoiseAndRepeatsItself) {
  Helper h;
  h.install_expand();
  PipeDriver p(program_path("lumaret-ai-helper"), h.env());
  const auto bytes = payload(1);
  const Answer first = expand(p, "expand", bytes);
  EXPECT_EQ(first.steps, steps_of(12));
  ASSERT_EQ(first.reply, "ok");
  ASSERT_EQ(first.result.size(), kCanvas);
  EXPECT_EQ(expand(p, "expand", bytes).result, first.result);
  EXPECT_EQ(expand(p, "expand 0 1.0", bytes).result, first.result);
  EXPECT_NE(expand(p, "expand 3", bytes).result, first.result);

  const Answer half = expand(p, "expand 5 0.5", bytes);
  EXPECT_EQ(half.steps, steps_of(6));
  EXPECT_EQ(half.reply, "ok");
  EXPECT_EQ(expand(p, "expand 5 -1", bytes).steps, steps_of(1));
  for (const auto& entry : fs::directory_iterator(h.tmp.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("lumaret-cancel-")) << entry.path();
  EXPECT_EQ(p.wait(), 0);
}

TEST(ExpandRequest, PromptsRunTheTextModelOnlyWhenTheyChange) {
  Helper h;
  h.install_expand();
  PipeDriver p(program_path("lumaret-ai-helper"), h.env());
  const auto bytes = payload(2);
  const Answer plain = expand(p, "expand 5 0.5", bytes);
  ASSERT_EQ(plain.reply, "ok");

  // No text model yet: the prompt's failure is the reply, and the loop goes on.
  const Answer missing = expand(p, R"(expand 5 0.5 "a red barn")", bytes);
  EXPECT_TRUE(missing.steps.empty());
  EXPECT_TRUE(missing.reply.starts_with("err ")) << missing.reply;

  h.install_text();
  const Answer barn = expand(p, R"(expand 5 0.5  "a red barn" )", bytes);
  ASSERT_EQ(barn.reply, "ok");
  EXPECT_EQ(barn.steps, steps_of(6));
  EXPECT_NE(barn.result, plain.result);
  EXPECT_EQ(expand(p, R"(expand 5 0.5 "a red barn  ")", bytes).result, barn.result);
  // Without the quotes the words are no prompt: the stored embeddings again.
  EXPECT_EQ(expand(p, "expand 5 0.5 a red barn", bytes).result, plain.result);
  EXPECT_EQ(expand(p, R"(expand 5 0.5 "a red barn")", bytes).result, barn.result);
  EXPECT_EQ(expand(p, R"(expand 5 0.5 "")", bytes).result, plain.result);
  EXPECT_EQ(p.wait(), 0);
  // "a red barn" was encoded twice: once, and again after the empty prompt.
  EXPECT_EQ(count(p.stderr_text(), "encoding a prompt"), 2u) << p.stderr_text();
}

TEST(ExpandRequest, AFailedOpenLeavesNoExpander) {
  Helper h;
  PipeDriver p(program_path("lumaret-ai-helper"), h.env());
  const auto bytes = payload(3);
  const Answer refused = expand(p, "expand", bytes);
  EXPECT_TRUE(refused.reply.starts_with("err ")) << refused.reply;
  EXPECT_TRUE(refused.steps.empty());
  h.install_expand();
  const Answer done = expand(p, "expand", bytes);
  EXPECT_EQ(done.reply, "ok");
  EXPECT_EQ(done.steps.size(), 13u);
  EXPECT_EQ(p.wait(), 0);
}

TEST(ExpandRequest, TheFlagFileCancelsARunAndIsRemoved) {
  Helper h;
  h.install_expand();
  PipeDriver p(program_path("lumaret-ai-helper"), h.env());
  const fs::path flag = h.tmp / ("lumaret-cancel-" + std::to_string(p.pid()));
  const auto bytes = payload(4);
  // A stale flag is cleared before the run and does not cancel it.
  test::write_file(flag, "");
  EXPECT_EQ(expand(p, "expand", bytes).reply, "ok");
  EXPECT_FALSE(fs::exists(flag));

  // The flag appears once the helper has cleared a stale one and waits for
  // the rest of the payload: the run stops at its first step.
  test::write_file(flag, "");
  p.send("expand");
  p.write(std::span(bytes).first(bytes.size() - 1));
  ASSERT_TRUE(eventually([&] { return !fs::exists(flag); }));
  test::write_file(flag, "");
  p.write(std::span(bytes).last(1));
  EXPECT_EQ(p.read_line(), "step 1 13");
  EXPECT_EQ(p.read_line(), "err cancelled");
  EXPECT_FALSE(fs::exists(flag));
  // The expander stays loaded and runs again.
  EXPECT_EQ(expand(p, "expand", bytes).reply, "ok");

  // A directory at the flag path survives the clearing and cancels every run.
  fs::create_directory(flag);
  const Answer stopped = expand(p, "expand", bytes);
  EXPECT_EQ(stopped.steps, std::vector<std::string>{"step 1 13"});
  EXPECT_EQ(stopped.reply, "err cancelled");
  EXPECT_TRUE(fs::is_directory(flag));
  fs::remove(flag);
  EXPECT_EQ(expand(p, "expand", bytes).reply, "ok");
  EXPECT_EQ(p.wait(), 0);
}

}  // namespace
}  // namespace lumaret::test
