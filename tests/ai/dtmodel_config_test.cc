// The strict reader of a package's config.json: keys, defaults, and what
// is refused.
#include "lumaret-ai/packages/dtmodel_config.h"

#include <gtest/gtest.h>

#include <string>

namespace lumaret::ai {
namespace {

TEST(ModelConfig, ReadsKeysWithTheirDefaults) {
  auto full = parse_config(R"({"id": "i", "name": "n", "description": "d", "task": "t", "arch": "a",
      "backend": "b", "version": "1.0", "tiling": true, "extra": {"nested": [1, {"x": null}]},
      "model_card": {"author": "au", "license": "GPL", "source": "s", "training_data_license": "tl", "more": 3}})");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->id, "i");
  EXPECT_EQ(full->description, "d");
  EXPECT_EQ(full->version, "1.0");
  EXPECT_TRUE(full->tiling);
  ASSERT_TRUE(full->model_card);
  EXPECT_EQ(full->model_card->author, "au");
  EXPECT_EQ(full->model_card->training_data_license, "tl");

  auto bare = parse_config(R"({"id":"i","name":"n","task":"t","arch":"a","backend":"b","version":"v"}  )"
                           "\n\t");
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(bare->description, "");
  EXPECT_FALSE(bare->tiling);
  EXPECT_FALSE(bare->model_card);

  auto null_card = parse_config(R"({"id":"i","name":"n","task":"t","arch":"a","backend":"b","version":"v",
      "model_card": null})");
  ASSERT_TRUE(null_card);
  EXPECT_FALSE(null_card->model_card);

  auto license_only = parse_config(R"({"id":"i","name":"n","task":"t","arch":"a","backend":"b","version":"v",
      "model_card": {"license": "MIT"}})");
  ASSERT_TRUE(license_only);
  ASSERT_TRUE(license_only->model_card);
  EXPECT_EQ(license_only->model_card->license, "MIT");
  EXPECT_EQ(license_only->model_card->author, "");
}

TEST(ModelConfig, RefusesWhatIsNotAConfig) {
  const std::string base = R"("id":"i","name":"n","task":"t","arch":"a","backend":"b")";
  struct Case {
    const char* name;
    std::string json;
    const char* message;
  };
  const Case cases[] = {
      {"missing version", "{" + base + "}", "missing field `version` at line 1 column 57"},
      {"duplicated key", "{" + base + R"(,"version":"v",)" + "\n" + R"("name":"again"})",
       "duplicate field `name` at line 2 column 6"},
      {"duplicated card key", "{" + base + R"(,"version":"v","model_card":{"license":"a","license":"b"}})",
       "duplicate field `license` at line 1 column 108"},
      {"trailing garbage", "{" + base + R"(,"version":"v"} x)",
       "parse error at line 1, column 73: syntax error while parsing value - invalid literal; last "
       "read: '\"v\"} x'; expected end of input"},
      {"wrong type", "{" + base + R"(,"version":1})", "invalid type for `version`: a number, expected a string at "
                                                      "line 1 column 68"},
      {"tiling as text", "{" + base + R"(,"version":"v","tiling":"yes"})",
       "invalid type for `tiling`: a string, expected a boolean at line 1 column 85"},
      {"card as text", "{" + base + R"(,"version":"v","model_card":"none"})",
       "invalid type for `model_card`: a string, expected an object or null at line 1 column 90"},
      {"not an object", R"(["id"])", "invalid type: an array, expected a config object at line 1 column 1"},
      {"text after a NUL", "{" + base + R"(,"version":"v"})" + '\0' + "x",
       "a NUL byte after the JSON value at offset 71"},
      {"empty", "", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
                    "input; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_config(c.json);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

}  // namespace
}  // namespace lumaret::ai
