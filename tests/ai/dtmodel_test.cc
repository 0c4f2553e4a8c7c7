// The package reader: archives made by Python's zipfile and Info-ZIP zip,
// and the error chains a caller sees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "lumaret-ai/packages/dtmodel.h"
#include "tests/support/temp_env.h"

namespace lumaret::ai {
namespace {
// Ends in a slash so that a file name can be appended directly. The expected error texts further
// down are built from the same string, because the messages carry the path.
const std::string kPackages = LUMARET_FIXTURES_DIR "/packages/";

// Copies the bytes into a string, so a comparison with a literal covers the length as well as the
// content.
std::string text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(DtModel, OpensFlatAndFolderedPackagesAlike) {
  for (const char* name : {"flat.dtmodel", "folder-stored.dtmodel", "folder-deflated.dtmodel"}) {
    SCOPED_TRACE(name);
    auto model = DtModel::open(kPackages + name);
    ASSERT_TRUE(model) << model.error().describe();
    EXPECT_EQ(model->config().id, "mask-object-sam21-small");
    ASSERT_EQ(model->graphs().size(), 2u);
    auto decoder = model->graph("decoder");
    ASSERT_TRUE(decoder);
    EXPECT_EQ(text(*decoder), "decoder graph");
    auto encoder = model->graph("encoder");
    ASSERT_TRUE(encoder);
    // Only the 13 characters of "encoder graph" are compared because the member is longer than
    // that: the stored package's copy is checked below to have 1300 bytes.
    EXPECT_EQ(text(*encoder).substr(0, 13), "encoder graph");
  }
  // Archive order is kept; graph names drop the folders and ".onnx".
  auto foldered = DtModel::open(kPackages + "folder-stored.dtmodel");
  ASSERT_TRUE(foldered);
  EXPECT_EQ(foldered->graphs()[0].first, "encoder");
  EXPECT_EQ(foldered->graphs()[1].first, "decoder");
  EXPECT_EQ(foldered->graphs()[0].second.size(), 1300u);
}

TEST(DtModel, DecodesCp437Names) {
  auto model = DtModel::open(kPackages + "cp437.dtmodel");
  ASSERT_TRUE(model) << model.error().describe();
  // The lookup uses the Unicode name. The letter ä is the single byte 0x84 in code page 437 but
  // the two bytes C3 A4 in UTF-8, so an unconverted archive name would not match.
  auto graph = model->graph("gr\u00e4ph");
  ASSERT_TRUE(graph) << graph.error().message();
  EXPECT_EQ(text(*graph), "umlaut graph");
}

TEST(DtModel, NamesEveryGraphWhenOneIsMissing) {
  auto model = DtModel::open(kPackages + "flat.dtmodel");
  ASSERT_TRUE(model);
  auto missing = model->graph("model_linear");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), R"(package has no model_linear.onnx (graphs: ["encoder", "decoder"]))");

  // A package without graphs still opens; the failure comes only when a graph is asked for, and
  // the list in the message is then empty.
  auto empty = DtModel::open(kPackages + "no-graphs.dtmodel");
  ASSERT_TRUE(empty) << empty.error().describe();
  auto none = empty->graph("encoder");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "package has no encoder.onnx (graphs: [])");
}

TEST(DtModel, ErrorChainsSayWhatWentWrong) {
  struct Case {
    const char* file;
    std::vector<std::string> outer;  // outermost first, as many as checked
  };
  const Case cases[] = {
      {"missing.dtmodel", {"opening " + kPackages + "missing.dtmodel", "No such file or directory"}},
      {"not-a-zip.dtmodel", {"reading " + kPackages + "not-a-zip.dtmodel", "not a ZIP archive", "Not a zip archive"}},
      {"no-config.dtmodel", {"reading " + kPackages + "no-config.dtmodel", "package has no config.json"}},
      {"bad-config.dtmodel",
       {"reading " + kPackages + "bad-config.dtmodel", "parsing config.json", "duplicate field `name` at line 1 column 89"}},
      {"damaged-member.dtmodel", {"reading " + kPackages + "damaged-member.dtmodel", "CRC error"}},
      // Large graphs are read side by side, yet the error is the first in archive order.
      {"damaged-big-member.dtmodel", {"reading " + kPackages + "damaged-big-member.dtmodel", "CRC error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto model = DtModel::open(kPackages + c.file);
    ASSERT_FALSE(model);
    const auto& chain = model.error().chain();
    ASSERT_EQ(chain.size(), c.outer.size()) << model.error().describe();
    for (std::size_t i = 0; i < c.outer.size(); ++i) EXPECT_EQ(chain[chain.size() - 1 - i], c.outer[i]);
  }
}

// Sizes a member declares bound what is read for it, and a member that holds
// more than it declares is refused, kept or ignored alike; so is one that
// holds less.
TEST(DtModel, DeclaredSizesAreBoundedAndHeldTo) {
  const std::string hostile = LUMARET_FIXTURES_DIR "/hostile/";
  const struct {
    const char* file;
    std::string root;
  } cases[] = {
      {"member-longer-than-declared.dtmodel", "`model_linear.onnx` holds more than the 1000 bytes it declares"},
      {"ignored-member-longer-than-declared.dtmodel", "`notes.txt` holds more than the 10 bytes it declares"},
      {"member-shorter-than-declared.dtmodel", "`model_linear.onnx` holds only 65536 of the 70000 bytes it declares"},
      {"graph-over-the-bound.dtmodel", "`model_linear.onnx` declares 3221225472 bytes, over the bound of 2147483648"},
      {"config-over-the-bound.dtmodel", "`config.json` declares 2097152 bytes, over the bound of 1048576"},
      {"members-over-the-bound.dtmodel", "the members declare over 4294967296 bytes, the bound for a package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto model = DtModel::open(hostile + c.file);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().message(), "reading " + hostile + c.file);
    EXPECT_EQ(model.error().root(), c.root);
  }
  // Three thousand empty members: each costs what it holds, not a fixed buffer.
  auto empty = DtModel::open(hostile + "empty-members.dtmodel");
  ASSERT_TRUE(empty) << empty.error().describe();
  EXPECT_EQ(empty->config().id, "rawdenoise-nind");
  EXPECT_TRUE(empty->graphs().empty());
}

// Graphs past the size that is inflated in one call come back byte for byte,
// deflated or stored, with their sizes and CRC before or after their data.
TEST(DtModel, ReadsLargeGraphsBackExactly) {
  const auto expected = test::read_bytes(kPackages + "large-graph.onnx");
  ASSERT_GT(expected.size(), std::size_t{2} << 20);
  for (const char* name : {"large-deflated.dtmodel", "large-stored.dtmodel", "large-descriptors.dtmodel"}) {
    SCOPED_TRACE(name);
    auto model = DtModel::open(kPackages + name);
    ASSERT_TRUE(model) << model.error().describe();
    auto graph = model->release_graph("encoder");
    ASSERT_TRUE(graph) << graph.error().message();
    EXPECT_EQ(graph->size(), expected.size());
    EXPECT_TRUE(*graph == expected) << "the graph's bytes differ";
    EXPECT_EQ(graph->capacity(), expected.size());
  }
}

// A large deflated graph whose stream is damaged or claimed to run past the
// end of the file, whose directory entry names another CRC-32, whose
// declared size is not what it holds, or which is encrypted.
TEST(DtModel, RefusesLargeGraphsThatDoNotInflateToWhatTheyDeclare) {
  using testing::AllOf, testing::EndsWith, testing::Eq, testing::StartsWith;
  const auto size = test::read_bytes(kPackages + "large-graph.onnx").size();
  // Claims all but the last 10 bytes of the file, from where its stream starts.
  const auto past = std::filesystem::file_size(kPackages + "large-past-the-end.dtmodel") - 10;
  const struct {
    const char* file;
    testing::Matcher<std::string> root;
  } cases[] = {
      {"large-bad-block.dtmodel", Eq("`encoder.onnx` is damaged: its compressed data is invalid")},
      {"large-cut-short.dtmodel", Eq("`encoder.onnx` is damaged: its compressed data is invalid")},
      {"large-past-the-end.dtmodel", AllOf(StartsWith("`encoder.onnx` holds only "),
                                           EndsWith(fmt::format(" of its {} compressed bytes", past)))},
      {"large-wrong-crc.dtmodel", Eq("`encoder.onnx` is damaged: its bytes do not match their CRC")},
      {"large-over-declared.dtmodel",
       Eq(fmt::format("`encoder.onnx` holds more than the {} bytes it declares", size - 1000))},
      {"large-under-declared.dtmodel",
       Eq(fmt::format("`encoder.onnx` holds only {} of the {} bytes it declares", size, size + 1000))},
      // Encrypted bytes are no deflated stream: libzip asks for the password.
      {"large-encrypted.dtmodel", Eq("No password provided")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto model = DtModel::open(kPackages + c.file);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().message(), "reading " + kPackages + c.file);
    EXPECT_THAT(model.error().root(), c.root) << model.error().describe();
  }
}

// Kibibytes of a field of /proc/self/status ("VmRSS:", "VmHWM:"); 0 when absent.
std::uint64_t status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
  return 0;
}

// A graph goes into one buffer of the size its member declares: one that
// grows as the bytes come ends up twice the graph, and costs the graph
// twice over while it is copied.
TEST(DtModel, AGraphIsReadIntoOneBufferOfItsDeclaredSize) {
  constexpr std::size_t kGraph = (std::size_t{64} << 20) + 4099;
  // From here on only this open counts towards the peak.
  std::ofstream reset("/proc/self/clear_refs");
  reset << "5" << std::flush;
  const bool peak_reset = bool(reset);
  const std::uint64_t before = status_kib("VmRSS:");
  auto model = DtModel::open(kPackages + "big-graph.dtmodel");
  ASSERT_TRUE(model) << model.error().describe();
  const std::uint64_t peak = status_kib("VmHWM:");
  auto graph = model->release_graph("big");
  ASSERT_TRUE(graph) << graph.error().message();
  EXPECT_EQ(graph->size(), kGraph);
  EXPECT_EQ(graph->capacity(), kGraph);
  for (std::size_t at : {std::size_t{0}, std::size_t{250}, std::size_t{1} << 20, kGraph - 1})
    EXPECT_EQ((*graph)[at], at % 251) << "byte " << at;
  if (peak_reset) {
    // The graph plus the archive reader's buffers, far below a second copy.
    EXPECT_LT(peak - before, kGraph / 1024 + (16 << 10)) << "peak rise in KiB";
  }
}

}  // namespace
}  // namespace lumaret::ai
