// Where the models directory is: LUMARET_MODELS, else the system's place
// for an application's data, read from the environment on every call.
#include "lumaret-ai/protocol/models_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_env.h"

namespace lumaret::ai {
namespace {

namespace fs = std::filesystem;

TEST(ModelsDir, FromTheEnvironmentOnEveryCall) {
  test::ScopedEnv env;
  env.set("LUMARET_MODELS", "/tmp/m");
  env.set("HOME", "/home/u");
  env.set("XDG_DATA_HOME", "/data/u");
  EXPECT_EQ(models_dir(), fs::path("/tmp/m"));
  // Empty is unset, not the current directory.
  env.set("LUMARET_MODELS", "");
  EXPECT_EQ(models_dir(), fs::path("/data/u/lumaret/models"));
  env.unset("LUMARET_MODELS");
  // Linux keeps an application's data where the base directory rules say.
  struct Case {
    const char* name;
    const char* xdg_data_home;  // nullptr = unset
    const char* home;
    fs::path expected;
  } cases[] = {
      {"XDG_DATA_HOME", "/data/u", "/home/u", "/data/u/lumaret/models"},
      {"unset: under HOME", nullptr, "/home/u", "/home/u/.local/share/lumaret/models"},
      {"empty: under HOME", "", "/home/u", "/home/u/.local/share/lumaret/models"},
      {"relative: ignored", "data", "/home/u", "/home/u/.local/share/lumaret/models"},
      {"no HOME either", nullptr, nullptr, "./.local/share/lumaret/models"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.xdg_data_home) env.set("XDG_DATA_HOME", c.xdg_data_home);
    else env.unset("XDG_DATA_HOME");
    if (c.home) env.set("HOME", c.home);
    else env.unset("HOME");
    EXPECT_EQ(models_dir(), c.expected);
  }
}

}  // namespace
}  // namespace lumaret::ai
