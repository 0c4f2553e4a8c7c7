// The catalogue as both sides read it: the "models" reply written by the
// helper and parsed back by the client, and what each extension downloads.
#include "lumaret-ai/protocol/extensions.h"

#include <gtest/gtest.h>

#include "lumaret-ai/catalogue.h"

namespace lumaret::ai::extensions {
namespace {

TEST(Extensions, TheReplyReadsBackAsWritten) {
  std::vector<Extension> entries = catalogue::catalogue();
  entries[0].installed = true;
  entries.push_back({"big", 4294967295u, true, true});
  const std::string reply = describe(entries);
  auto read = parse(reply);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, entries);
  EXPECT_EQ(describe(*read), reply);

  auto none = parse("");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Extensions, AMalformedEntryIsNamed) {
  struct Row {
    const char* reply;
    const char* entry;  // the one named in the error
  };
  const Row rows[] = {
      {"masks:170:0", "masks:170:0"},
      {"masks:170:0:0:1", "masks:170:0:0:1"},
      {":170:0:0", ":170:0:0"},
      {"masks:x:0:0", "masks:x:0:0"},
      {"masks:-1:0:0", "masks:-1:0:0"},
      {"masks:+1:0:0", "masks:+1:0:0"},
      {"masks:4294967296:0:0", "masks:4294967296:0:0"},
      {"masks:170:2:0", "masks:170:2:0"},
      {"masks:170:0:yes", "masks:170:0:yes"},
      {"masks:170:0:0,", ""},
      {"masks:170:0:0,,remove:93:0:0", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply);
    auto read = parse(row.reply);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), fmt::format("unexpected catalogue entry `{}`", row.entry));
  }
}

TEST(Extensions, WhatEachExtensionDownloadsAndWhetherThisBuildKnowsIt) {
  struct Row {
    std::string_view extension;
    std::string_view file;  // empty: a package
    std::string_view package;
    bool unpacked;
    bool fetchable;
  };
  const Row rows[] = {
      {"masks", "", "mask-object-sam21-small", false, true},
      {"remove", "inpainting_lama_2025jan.onnx", "", false, true},
      {"parts", "selfie_multiclass_256x256.onnx", "", false, false},
      {"depth", "depth_anything_v2_small.onnx", "", false, true},
      {"people", "face_recognition_sface_2021dec.onnx", "", false, true},
      {"faces", "face_detection_yunet_2023mar.onnx", "", false, true},
      {"denoise", "", "rawdenoise-nind", false, true},
      {"remove-hq", "moebius-ft_places2-512-coreml.zip", "", true, false},
      {"expand", "sdxl-inpaint-1024-coreml.zip", "", true, false},
      {"expand-text", "sdxl-text-coreml.zip", "", true, false},
  };
  // Every catalogue entry has its row, in catalogue order.
  const auto entries = catalogue::catalogue();
  ASSERT_EQ(entries.size(), std::size(rows));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.extension);
    EXPECT_EQ(entries[i].name, row.extension);
    const Definition* definition = definition_of(row.extension);
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(definition->file ? definition->file->name : "", row.file);
    EXPECT_EQ(definition->package, row.package);
    EXPECT_EQ(definition->unpacked, row.unpacked);
    EXPECT_EQ(fetchable_by_build(row.extension), row.fetchable);
  }
  for (std::string_view unknown : {"", "Masks", "nothing"}) {
    EXPECT_EQ(definition_of(unknown), nullptr);
    EXPECT_FALSE(fetchable_by_build(unknown));
  }
}

}  // namespace
}  // namespace lumaret::ai::extensions
