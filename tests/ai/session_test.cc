#include "lumaret-ai/runtime/session.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/stat.h>

#include "lumaret-core/log.h"
#include "lumaret-core/platform/system.h"
#include "tests/ai/analysis_support.h"

namespace lumaret::ai {
namespace {

const std::filesystem::path kAffine = std::filesystem::path(LUMARET_FIXTURES_DIR) / "affine.onnx";

// y = 2x + 1 through a real session, inputs bound by name.
void expect_affine(Ort::Session& session) {
  EXPECT_EQ(input_names(session), std::vector<std::string>{"x"});
  EXPECT_EQ(output_names(session), std::vector<std::string>{"y"});
  std::vector<float> x{0.0f, 1.0f, -2.0f, 0.5f};
  const std::int64_t shape[] = {1, 4};
  auto tensor = float_tensor(x, shape);
  ASSERT_TRUE(tensor) << tensor.error().message();
  // Ort::Value can be moved but not copied, so the vector is filled by a move and not from an
  // initializer list.
  std::vector<Ort::Value> inputs;
  inputs.push_back(std::move(*tensor));
  const std::string in[] = {"x"}, out[] = {"y"};
  auto outputs = run(session, in, inputs, out);
  ASSERT_TRUE(outputs) << outputs.error().message();
  auto y = float_output((*outputs)[0]);
  ASSERT_TRUE(y);
  EXPECT_EQ(y->shape, (std::vector<std::int64_t>{1, 4}));
  // Exact comparison works because these inputs and results are all representable floats: 2 × -2 +
  // 1 = -3 and 2 × 0.5 + 1 = 2.
  EXPECT_EQ(std::vector<float>(y->values.begin(), y->values.end()), (std::vector<float>{1.0f, 3.0f, -3.0f, 2.0f}));
}

TEST(Session, CpuSessionsFromBytesAndFromFile) {
  auto bytes = test::read_bytes(kAffine);
  ASSERT_FALSE(bytes.empty());
  // No directory can be made under /proc, so this session opens only if cpu_only leaves the cache
  // option unused.
  CoreMlOptions options{.cache_dir = std::filesystem::path("/proc/nowhere/cache")};
  auto from_bytes = build_session(bytes, /*cpu_only=*/true, options);
  ASSERT_TRUE(from_bytes) << from_bytes.error().message();
  expect_affine(*from_bytes);

  auto from_file = session_from_path(kAffine);
  ASSERT_TRUE(from_file) << from_file.error().message();
  expect_affine(*from_file);
}

// The runtime counts cores itself and, where it cannot, runs a session on
// one thread; the helper's sessions take one thread per physical core.
TEST(Session, EachSessionRunsOnOneThreadPerPhysicalCore) {
  // Linux lists one entry per live thread in /proc/self/task, so the distance between the
  // iterators is the thread count of this process.
  const auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
  };
  auto first = session_from_path(kAffine);  // the environment, made once
  ASSERT_TRUE(first) << first.error().message();
  // Counted while the first session is still alive, so its pool and the threads of the environment
  // are in both counts and cancel out. With 8 physical cores the second session must add 7.
  const auto before = threads();
  auto second = session_from_path(kAffine);
  ASSERT_TRUE(second) << second.error().message();
  // The caller's thread is one of the pool's.
  EXPECT_EQ(threads() - before, static_cast<long>(core::platform::physical_cores()) - 1);
  expect_affine(*second);
}

TEST(Session, CpuOnlyNeverTouchesCoreMlNorCreatesTheCacheDirectory) {
  const test::TempDir scratch;
  const auto dir = scratch / "session-test";
  auto bytes = test::read_bytes(kAffine);
  auto session = build_session(bytes, true, CoreMlOptions{.cache_dir = dir / "coreml-cache"});
  ASSERT_TRUE(session);
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(Session, CoreMlRegistrationFailsWithTheRuntimesMessage) {
  // This runtime build has no Core ML provider: an error value, never a session.
  auto bytes = test::read_bytes(kAffine);
  auto session = build_session(bytes, false, CoreMlOptions{});
  ASSERT_FALSE(session);
  EXPECT_NE(session.error().message().find("CoreML"), std::string::npos) << session.error().message();
  EXPECT_EQ(session.error().chain().size(), 1u);

  auto from_path = session_from_path(kAffine, CoreMlOptions{});
  ASSERT_FALSE(from_path);
  EXPECT_EQ(from_path.error().message(), session.error().message());

  // The runtime says so beforehand, and the refusal does not read the model:
  // no bytes give the same message.
  EXPECT_FALSE(coreml_available());
  auto without_model = build_session({}, false, CoreMlOptions{});
  ASSERT_FALSE(without_model);
  EXPECT_EQ(without_model.error().message(), session.error().message());
}

// The one fallback: Core ML fails here, so the CPU serves, and the warning
// says why; with cpu_only Core ML is not tried at all.
TEST(Session, CoreMlFailureFallsBackToTheCpuWithAWarning) {
  auto& log = lumaret::log::get("lumaret_ai::session");
  const auto level = log.level();
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  log.sinks().push_back(sink);
  log.set_level(spdlog::level::warn);
  const test::TempDir scratch;
  const auto dir = scratch / "session-fallback";
  auto bytes = test::read_bytes(kAffine);

  auto cpu = session_or_cpu(bytes, /*cpu_only=*/true, CoreMlOptions{.cache_dir = dir}, "affine");
  ASSERT_TRUE(cpu) << cpu.error().message();
  EXPECT_TRUE(sink->last_formatted().empty());
  EXPECT_FALSE(std::filesystem::exists(dir));

  auto fallen_back = session_or_cpu(bytes, false, CoreMlOptions{.cache_dir = dir}, "affine");
  log.sinks().pop_back();
  log.set_level(level);
  ASSERT_TRUE(fallen_back) << fallen_back.error().message();
  expect_affine(*fallen_back);
  const auto records = sink->last_formatted();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("affine on CoreML failed ("), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("); on the CPU"), std::string::npos) << records[0];
}

TEST(Session, ProviderOptionsInOrder) {
  auto four = coreml_provider_options(
      CoreMlOptions{.neural_network = true, .profile_compute_plan = true, .compute_units = ComputeUnits::CpuAndGpu});
  ASSERT_TRUE(four);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"MLComputeUnits", "CPUAndGPU"}, {"ModelFormat", "NeuralNetwork"},
      {"RequireStaticInputShapes", "1"}, {"ProfileComputePlan", "1"}};
  EXPECT_EQ(*four, expected);

  const test::TempDir scratch;
  const auto dir = scratch / "session-cache/a/b";
  auto five = coreml_provider_options(CoreMlOptions{.cache_dir = dir, .compute_units = ComputeUnits::CpuAndNeuralEngine});
  ASSERT_TRUE(five);
  ASSERT_EQ(five->size(), 5u);
  EXPECT_EQ((*five)[0].second, "CPUAndNeuralEngine");
  EXPECT_EQ((*five)[1].second, "MLProgram");
  EXPECT_EQ((*five)[3].second, "0");
  EXPECT_EQ((*five)[4], (std::pair<std::string, std::string>{"ModelCacheDirectory", dir.string()}));
  EXPECT_TRUE(std::filesystem::is_directory(dir));

  for (auto [units, text] : {std::pair{ComputeUnits::All, "ALL"}, {ComputeUnits::CpuOnly, "CPUOnly"}})
    EXPECT_EQ(option_string(units), text);
}

TEST(Session, CacheDirectoryThatCannotBeCreated) {
  // A regular file where a parent directory should be.
  const test::TempDir scratch;
  const auto file = scratch / "session-file";
  std::ofstream(file) << "x";
  const auto cache = file / "cache";
  auto bytes = test::read_bytes(kAffine);
  auto session = build_session(bytes, false, CoreMlOptions{.cache_dir = cache});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(), "creating " + cache.string());
  EXPECT_EQ(session.error().root(), std::make_error_code(std::errc::not_a_directory).message());
}

TEST(Session, BadModelBytesAndShapes) {
  const std::uint8_t junk[] = {1, 2, 3};
  auto session = build_session(junk, true, {});
  ASSERT_FALSE(session);
  EXPECT_FALSE(session.error().message().empty());

  std::vector<float> three(3);
  const std::int64_t shape[] = {1, 4};
  auto tensor = float_tensor(three, shape);
  ASSERT_FALSE(tensor);
  EXPECT_EQ(tensor.error().message(), "tensor of shape [1, 4] needs 4 values, got 3");
  // 2^40 × 2^40 is 2^80, too large for 64 bits. The count must be refused, because a wrapped
  // product would be 0 and could match an empty buffer.
  const std::int64_t huge[] = {1ll << 40, 1ll << 40};
  EXPECT_FALSE(element_count(huge));
  // ONNX shapes use -1 for an open dimension, which has no element count.
  const std::int64_t negative[] = {1, -1};
  EXPECT_FALSE(element_count(negative));
}

// The runtime build we link would leave a device id and an event database in
// HOME and a session file and log in TMPDIR on the first session.
TEST(Session, AHelperThatOpensAModelLeavesHomeAndTheTemporaryFolderEmpty) {
  test::TempDir home, tmp;
  test::SeededModels models;
  models.add("face_detection_yunet_2023mar.onnx", "face_detection_yunet_2023mar.onnx");
  auto env = models.env();
  env["HOME"] = home.path().string();
  env["TMPDIR"] = tmp.path().string();
  env["ORT_DISABLE_TELEMETRY"] = "0";  // the helper decides, not its caller
  test::PipeDriver helper(test::program_path("lumaret-ai-helper"), env);
  helper.send("faces");
  helper.write(test::read_bytes_of(test::fixture("skimage_astronaut_640.rgb")));
  // This reply shows that the model was opened and run, without which the empty folders below
  // would prove nothing.
  ASSERT_EQ(helper.read_line(), "ok 1");
  EXPECT_EQ(helper.wait(), 0);
  // Looked at only after the helper has exited, so files written during its shutdown count too.
  // Collecting the paths makes a failure name what was left.
  for (const auto* dir : {&home, &tmp}) {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir->path()))
      left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace lumaret::ai
