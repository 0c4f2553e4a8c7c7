// The Core ML wrapper: predictions through the real Linux backend on a
// generated probe package, the wrapper's own reading of odd array layouts
// through an in-memory platform, and the compiled-model cache rules.
#include "lumaret-ai/runtime/coreml.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "tests/ai/removal_support.h"

namespace lumaret::ai::coreml {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// ---- real backend ----

class ProbeModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(copy_dir(test::removal_fixture("probe.mlpackage"), dir / "probe.mlpackage"));
    auto path = compiled(dir / "probe.mlpackage");
    ASSERT_TRUE(path) << path.error().message();
    auto opened = Model::open_on(*path, kCpuOnly);
    ASSERT_TRUE(opened) << opened.error().message();
    model.emplace(std::move(*opened));
  }

  TempDir dir;
  std::optional<Model> model;
  std::vector<float> x{1.0f, -0.0f, std::ldexp(1.0f, -24), INFINITY, NAN, 65504.0f};
  std::vector<std::int32_t> n{7};
  std::vector<TensorInput> inputs() const {
    return {TensorInput::float32("x", {2, 3}, x), TensorInput::int32("n", {1}, n)};
  }
};

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

TEST_F(ProbeModel, OutputsComeBackInRequestedOrderWithFloat16Widened) {
  const std::vector<std::string> names{"h", "y", "rows", "y"};
  auto out = model->predict_many(inputs(), names);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->size(), 4u);
  // The half-float output holds exactly the probe values: zero sign,
  // subnormal, infinity and NaN survive the widening.
  ASSERT_EQ((*out)[0].size(), 6u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(same_bits((*out)[0][i], x[i])) << i;
  EXPECT_TRUE(std::isnan((*out)[0][4]));
  EXPECT_EQ((*out)[0][5], 65504.0f);
  EXPECT_EQ((*out)[1][0], 2.0f);
  EXPECT_EQ((*out)[1][5], 131008.0f);
  // Transposed by the graph: row-major of the [3, 2] shape.
  const std::vector<float> rows{(*out)[2].begin(), (*out)[2].end()};
  EXPECT_EQ(rows[0], 1.0f);
  EXPECT_EQ(rows[1], std::numeric_limits<float>::infinity());
  EXPECT_TRUE(same_bits(rows[2], -0.0f));
  // The same name twice gives two equal vectors.
  ASSERT_EQ((*out)[1].size(), (*out)[3].size());
  EXPECT_EQ(std::memcmp((*out)[1].data(), (*out)[3].data(), (*out)[1].size() * 4), 0);
}

TEST_F(ProbeModel, FailuresNameTheProblemAndLeaveTheModelUsable) {
  struct Case {
    const char* name;
    std::vector<TensorInput> inputs;
    std::string output;
    std::string message;  // prefix
  };
  const std::vector<float> five(5, 1.0f);
  const std::vector<std::int32_t> six(6, 1);
  const Case cases[] = {
      {"value count", {TensorInput::float32("x", {2, 3}, five), TensorInput::int32("n", {1}, n)}, "y",
       "tensor of 5 values for [2, 3]"},
      {"missing output", inputs(), "nothing", "no output `nothing`"},
      {"integer output", inputs(), "k", "output is not float32 or float16"},
      {"wrong input type", {TensorInput::int32("x", {2, 3}, six), TensorInput::int32("n", {1}, n)}, "y",
       "prediction: code 0, "},
      {"missing input", {TensorInput::float32("x", {2, 3}, x)}, "y", "prediction: code 0, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = model->predict(c.inputs, c.output);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message().rfind(c.message, 0), 0u) << out.error().message();
  }
  auto again = model->predict(inputs(), "y");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ((*again)[1], -0.0f);
}

TEST(CoreMlOpen, RefusalsCarryThePathAndThePlatformRecord) {
  TempDir dir;
  auto missing = Model::open_on(dir / "absent.mlmodelc", kCpuOnly);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            fmt::format("loading {}: code 3, no compiled model at this path, domain lumaret.coreml.onnx, "
                        "user info {{path: {}}}",
                        (dir / "absent.mlmodelc").string(), (dir / "absent.mlmodelc").string()));
  auto empty = Model::open_on("", kCpuAndGpu);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), ": not a path");
}

// ---- the wrapper's own logic over an in-memory platform ----

struct FakeArray final : Array {
  ElementType kind = ElementType::Float32;
  std::vector<std::size_t> dims;
  std::vector<std::ptrdiff_t> steps;
  std::vector<std::byte> bytes;
  ElementType type() const override { return kind; }
  std::vector<std::size_t> shape() const override { return dims; }
  std::vector<std::ptrdiff_t> strides() const override { return steps; }
  void* data() override { return bytes.data(); }
};

template <class T>
std::shared_ptr<FakeArray> fake_array(ElementType type, std::vector<std::size_t> shape,
                                      std::vector<std::ptrdiff_t> strides, const std::vector<T>& data) {
  auto array = std::make_shared<FakeArray>();
  array->kind = type;
  array->dims = std::move(shape);
  array->steps = std::move(strides);
  array->bytes.resize(data.size() * sizeof(T));
  if (!data.empty()) std::memcpy(array->bytes.data(), data.data(), array->bytes.size());
  return array;
}

struct FakePlatform final : Platform {
  // Name → array; a null array is a feature that is not a multi-array.
  std::map<std::string, std::shared_ptr<FakeArray>, std::less<>> outputs;
  std::optional<PlatformError> array_error, provider_error, predict_error;
  std::vector<std::shared_ptr<FakeArray>> made;
  std::string compiled_path;

  struct FakeOutputs final : Outputs {
    FakePlatform* platform;
    bool has(std::string_view name) const override { return platform->outputs.contains(name); }
    Array* array(std::string_view name) override {
      auto it = platform->outputs.find(name);
      return it == platform->outputs.end() ? nullptr : it->second.get();
    }
  };
  struct FakeModel final : LoadedModel {
    FakePlatform* platform;
    PlatformResult<std::unique_ptr<Outputs>> predict(Provider&) override {
      if (platform->predict_error) return std::unexpected(*platform->predict_error);
      auto out = std::make_unique<FakeOutputs>();
      out->platform = platform;
      return out;
    }
  };

  std::optional<Url> file_url(const fs::path& path) override { return Url{path}; }
  PlatformResult<Url> compile(const Url&) override { return Url{compiled_path}; }
  std::optional<std::string> file_system_path(const Url& url, std::size_t max_length) override {
    if (url.path.native().size() + 1 > max_length) return std::nullopt;
    return url.path.native();
  }
  PlatformResult<std::unique_ptr<LoadedModel>> load(const Url&, std::uint64_t) override {
    auto model = std::make_unique<FakeModel>();
    model->platform = this;
    return model;
  }
  PlatformResult<std::shared_ptr<Array>> new_array(const std::vector<std::size_t>& shape,
                                                   ElementType type) override {
    if (array_error) return std::unexpected(*array_error);
    std::size_t count = 1;
    for (auto d : shape) count *= d;
    // Filled with a marker so a test can see whether anything was written.
    auto array = fake_array(type, shape, {}, std::vector<std::uint32_t>(count, 0xABABABABu));
    made.push_back(array);
    return array;
  }
  PlatformResult<std::unique_ptr<Provider>> provider(std::vector<NamedArray>) override {
    if (provider_error) return std::unexpected(*provider_error);
    return std::make_unique<Provider>();
  }
  std::unique_ptr<Pool> autorelease_pool() override { return std::make_unique<Pool>(); }
};

TEST(CoreMlRead, ArbitraryStridesAreReadDenselyInRowMajorOrder) {
  struct Case {
    const char* name;
    std::shared_ptr<FakeArray> array;
    std::vector<float> expected;
  };
  // 2 × 3 logical [[0 1 2] [3 4 5]].
  const Case cases[] = {
      {"dense", fake_array(ElementType::Float32, {2, 3}, {3, 1}, std::vector<float>{0, 1, 2, 3, 4, 5}),
       {0, 1, 2, 3, 4, 5}},
      {"transposed", fake_array(ElementType::Float32, {2, 3}, {1, 2}, std::vector<float>{0, 3, 1, 4, 2, 5}),
       {0, 1, 2, 3, 4, 5}},
      {"padded rows", fake_array(ElementType::Float32, {2, 3}, {4, 1}, std::vector<float>{0, 1, 2, -9, 3, 4, 5, -9}),
       {0, 1, 2, 3, 4, 5}},
      {"fewer strides than dimensions", fake_array(ElementType::Float32, {2, 3}, {3}, std::vector<float>{0, 1, 2, 3, 4, 5}),
       {0, 0, 0, 3, 3, 3}},
      {"no dimensions", fake_array(ElementType::Float32, {}, {}, std::vector<float>{42}), {42}},
      {"empty", fake_array(ElementType::Float32, {2, 0}, {0, 1}, std::vector<float>{}), {}},
      {"float16 transposed",
       fake_array(ElementType::Float16, {2, 3}, {1, 2},
                  std::vector<std::uint16_t>{0x0000, 0x4200, 0x3C00, 0x4400, 0x4000, 0x4500}),
       {0, 1, 2, 3, 4, 5}},
      {"float16 with a unit dimension", fake_array(ElementType::Float16, {1, 2, 1}, {99, 1, 7},
                                                   std::vector<std::uint16_t>{0xC000, 0x3800}),
       {-2.0f, 0.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto values = read_floats(*c.array);
    ASSERT_TRUE(values) << values.error().message();
    EXPECT_EQ(*values, c.expected);
  }
}

TEST(CoreMlRead, HalfFloatsWidenExactly) {
  struct Case {
    std::uint16_t bits;
    float expected;
  };
  const Case cases[] = {
      {0x3C00, 1.0f},           {0x8000, -0.0f},         {0x0000, 0.0f},
      {0x0001, std::ldexp(1.0f, -24)},                    {0x83FF, -std::ldexp(1023.0f, -24)},
      {0x0400, std::ldexp(1.0f, -14)},                    {0x7BFF, 65504.0f},
      {0x3555, 0.333251953125f}, {0x7C00, INFINITY},      {0xFC00, -INFINITY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    EXPECT_TRUE(same_bits(widen_half(c.bits), c.expected)) << widen_half(c.bits);
  }
  for (std::uint16_t nan : {0x7E00, 0x7C01, 0xFE00}) {
    const float wide = widen_half(nan);
    EXPECT_TRUE(std::isnan(wide));
    EXPECT_EQ(std::signbit(wide), (nan & 0x8000) != 0);
  }
}

TEST(CoreMlPredict, EveryPlatformRefusalHasItsMessage) {
  const PlatformError record{5, "it broke", "test.domain", "{key: value}"};
  const std::vector<float> values(4, 1.0f);
  const std::vector<TensorInput> inputs{TensorInput::float32("in", {2, 2}, values)};
  struct Case {
    const char* name;
    void (*arrange)(FakePlatform&, const PlatformError&);
    std::string output;
    std::string message;
  };
  const Case cases[] = {
      {"array", [](FakePlatform& p, const PlatformError& e) { p.array_error = e; }, "out",
       "tensor: code 5, it broke, domain test.domain, user info {key: value}"},
      {"provider", [](FakePlatform& p, const PlatformError& e) { p.provider_error = e; }, "out",
       "inputs: code 5, it broke, domain test.domain, user info {key: value}"},
      {"prediction", [](FakePlatform& p, const PlatformError& e) { p.predict_error = e; }, "out",
       "prediction: code 5, it broke, domain test.domain, user info {key: value}"},
      {"not an array", [](FakePlatform& p, const PlatformError&) { p.outputs["out"] = nullptr; }, "out",
       "`out` is not a tensor"},
      {"int32 output",
       [](FakePlatform& p, const PlatformError&) {
         p.outputs["out"] = fake_array(ElementType::Int32, {1}, {1}, std::vector<std::int32_t>{1});
       },
       "out", "output is not float32 or float16"},
      {"float64 output",
       [](FakePlatform& p, const PlatformError&) {
         p.outputs["out"] = fake_array(ElementType::Float64, {1}, {1}, std::vector<double>{1});
       },
       "out", "output is not float32 or float16"},
      {"absent output", [](FakePlatform&, const PlatformError&) {}, "gone", "no output `gone`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    c.arrange(platform, record);
    auto model = Model::open_on("m.mlmodelc", kCpuOnly, platform);
    ASSERT_TRUE(model);
    auto out = model->predict(inputs, c.output);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.message);
  }
}

TEST(CoreMlPredict, ACountMismatchIsRefusedBeforeAnythingIsWritten) {
  FakePlatform platform;
  const std::vector<std::int32_t> values{1, 2, 3};
  auto made = array(platform, TensorInput::int32("ids", {1, 4, 64, 64}, values));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "tensor of 3 values for [1, 4, 64, 64]");
  ASSERT_EQ(platform.made.size(), 1u);
  for (std::byte b : platform.made[0]->bytes) ASSERT_EQ(b, std::byte{0xAB});

  auto scalar = array(platform, TensorInput::int32("t", {}, std::span(values).first(1)));
  ASSERT_TRUE(scalar);
  EXPECT_EQ(static_cast<FakeArray&>(**scalar).kind, ElementType::Int32);
  std::int32_t stored;
  std::memcpy(&stored, (*scalar)->data(), 4);
  EXPECT_EQ(stored, 1);
}

// ---- the compiled-model cache ----

TEST(CoreMlCompiled, AnExistingCacheDirectoryIsUsedWithoutCompiling) {
  TempDir dir;
  // No package at all: only the cache entry is looked at.
  fs::create_directory(dir / "gone.mlmodelc");
  auto path = compiled(dir / "gone.mlpackage");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, dir / "gone.mlmodelc");
}

TEST(CoreMlCompiled, AFreshCompileIsStagedRenamedAndItsTemporaryRemoved) {
  TempDir dir, tmp;
  test::ScopedEnv env("TMPDIR", tmp.path().string());
  ASSERT_TRUE(copy_dir(test::removal_fixture("probe.mlpackage"), dir / "probe.mlpackage"));
  // Leftovers of an interrupted compile.
  fs::create_directories(dir / "probe.mlmodelc.part" / "junk");
  test::write_file(dir / "probe.mlmodelc.part" / "stale.bin", "x");

  auto path = compiled(dir / "probe.mlpackage");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, dir / "probe.mlmodelc");
  EXPECT_TRUE(fs::is_regular_file(dir / "probe.mlmodelc" / "model.onnx"));
  EXPECT_FALSE(fs::exists(dir / "probe.mlmodelc" / "stale.bin"));
  EXPECT_FALSE(fs::exists(dir / "probe.mlmodelc" / "junk"));
  EXPECT_FALSE(fs::exists(dir / "probe.mlmodelc.part"));
  EXPECT_TRUE(fs::is_regular_file(dir / "probe.mlpackage" / "model.onnx"));
  // The runtime may drop files of its own there; no compile output may remain.
  for (const auto& left : fs::directory_iterator(tmp.path()))
    EXPECT_NE(left.path().extension(), ".mlmodelc") << left.path();
  EXPECT_TRUE(Model::open_on(*path, kCpuOnly));
}

TEST(CoreMlCompiled, AFileAtTheCachePathCompilesAgainAndTheRenameFails) {
  TempDir dir;
  ASSERT_TRUE(copy_dir(test::removal_fixture("probe.mlpackage"), dir / "probe.mlpackage"));
  test::write_file(dir / "probe.mlmodelc", "not a directory");
  auto path = compiled(dir / "probe.mlpackage");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), std::error_code(ENOTDIR, std::generic_category()).message());
  EXPECT_TRUE(fs::is_regular_file(dir / "probe.mlmodelc"));
  EXPECT_TRUE(fs::is_regular_file(dir / "probe.mlpackage" / "model.onnx"));
}

TEST(CoreMlCompiled, ARefusedCompileLeavesNoCacheEntry) {
  TempDir dir;
  struct Case {
    const char* name;
    void (*arrange)(const fs::path&);
    std::string description;
  };
  const Case cases[] = {
      {"missing package", [](const fs::path&) {}, "the model package is not a directory"},
      {"no model inside", [](const fs::path& p) { fs::create_directory(p); }, "the model package holds no model.onnx"},
      {"corrupt model",
       [](const fs::path& p) {
         fs::create_directory(p);
         test::write_file(p / "model.onnx", "garbage");
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto package = dir / (std::string(c.name) + ".mlpackage");
    c.arrange(package);
    auto path = compiled(package);
    ASSERT_FALSE(path);
    const auto prefix = fmt::format("compiling {}: code ", package.string());
    EXPECT_EQ(path.error().message().rfind(prefix, 0), 0u) << path.error().message();
    EXPECT_NE(path.error().message().find(c.description), std::string::npos);
    EXPECT_NE(path.error().message().find("domain lumaret.coreml.onnx"), std::string::npos);
    auto cache = package;
    EXPECT_FALSE(fs::exists(cache.replace_extension("mlmodelc")));
  }
}

TEST(CoreMlCompiled, ACompiledPathTooLongForTheBufferIsRefused) {
  TempDir dir;
  FakePlatform platform;
  platform.compiled_path = "/" + std::string(1023, 'a');
  auto path = compiled(dir / "x.mlpackage", platform);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "compiled model path");
  EXPECT_FALSE(fs::exists(dir / "x.mlmodelc.part"));
}

TEST(CoreMlCopyDir, CopiesTreesWithPermissionsAndReportsTheFirstError) {
  TempDir dir;
  fs::create_directories(dir / "src" / "a" / "b");
  test::write_file(dir / "src" / "a" / "b" / "leaf", "leaf");
  test::write_file(dir / "src" / "run", "#!");
  fs::permissions(dir / "src" / "run", fs::perms::owner_all);
  ASSERT_TRUE(copy_dir(dir / "src", dir / "deep" / "dst"));
  EXPECT_TRUE(fs::is_regular_file(dir / "deep" / "dst" / "a" / "b" / "leaf"));
  EXPECT_EQ(fs::status(dir / "deep" / "dst" / "run").permissions() & fs::perms::all, fs::perms::owner_all);

  auto missing = copy_dir(dir / "absent", dir / "dst2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), std::error_code(ENOENT, std::generic_category()).message());
}

}  // namespace
}  // namespace lumaret::ai::coreml
