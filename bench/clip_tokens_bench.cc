// Prompts per second through the CLIP tokenizer, on the golden prompts and on
// one prompt of 75 word tokens (the longest that is not cut).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumaret-ai/generative/clip_tokens.h"

namespace {

using lumaret::ai::clip_tokens::Tokenizer;

const std::string kClip = LUMARET_SOURCE_DIR "/tests/data/clip";

const Tokenizer& tokenizer() {
  static const Tokenizer t = *Tokenizer::open(kClip);
  return t;
}

void golden_prompts(benchmark::State& state) {
  std::vector<std::string> prompts;
  std::ifstream golden(kClip + "/golden-sample.jsonl");
  for (std::string line; std::getline(golden, line);) {
    const auto row = nlohmann::json::parse(line);
    if (row["pad"] == 49407) prompts.push_back(row["prompt"]);
  }
  for (auto _ : state)
    for (const auto& prompt : prompts) benchmark::DoNotOptimize(tokenizer().encode(prompt, 49407));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * prompts.size()));
}
BENCHMARK(golden_prompts);

void prompt_of_75_tokens(benchmark::State& state) {
  std::string prompt;
  const char* words[] = {"a", "breathtaking", "panoramic", "landscape", "of", "alpine", "valley",
                         "golden", "hour", "snow", "peaks", "reflecting", "lake", "cinematic", "light"};
  for (int i = 0; i < 75; ++i) prompt += std::string(words[i % 15]) + " ";
  for (auto _ : state) benchmark::DoNotOptimize(tokenizer().encode(prompt, 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(prompt_of_75_tokens);

}  // namespace

BENCHMARK_MAIN();
