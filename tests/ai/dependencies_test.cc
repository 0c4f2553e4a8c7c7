// The folders of the AI library depend one way: lumaret-ai/README.md lists
// them from top to bottom, and a file includes only its own folder, the ones
// below it and the shared core. The order is read from that table, so that
// it is written once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/includes.h"

namespace lumaret::test {
namespace {

namespace fs = std::filesystem;

using ::testing::IsEmpty;

const fs::path kLibrary = fs::path(LUMARET_SOURCE_DIR) / "lumaret-ai";

// The first column of the README's folder table, top to bottom ("./" is the
// library's root).
std::vector<std::string> folder_order(const fs::path& readme) {
  std::ifstream in(readme);
  std::vector<std::string> order;
  bool in_table = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| folder |", 0) == 0) {
      in_table = true;
    } else if (in_table && line.rfind("| `", 0) == 0) {
      const auto end = line.find('`', 3);
      order.push_back(line.substr(3, end - 3));
    } else if (in_table && line.rfind("| ---", 0) != 0) {
      break;
    }
  }
  return order;
}

// The folder of a path under lumaret-ai/: its first component, or "./".
std::string folder_of(const std::string& path) {
  const auto slash = path.find('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// Every include against `order`, each as "{file} includes {target}: {why}".
std::vector<std::string> against_order(const std::vector<Include>& includes, const std::vector<std::string>& order) {
  const auto rank = [&](const std::string& folder) {
    return std::find(order.begin(), order.end(), folder) - order.begin();
  };
  const auto listed = static_cast<std::ptrdiff_t>(order.size());
  std::vector<std::string> faults;
  for (const Include& include : includes) {
    const auto said = [&](const std::string& why) { faults.push_back(include.file + " includes " + include.target + ": " + why); };
    const std::string from = folder_of(include.file);
    if (rank(from) == listed) {
      said(from + " is not in the README's order");
    } else if (include.target.rfind("lumaret-core/", 0) == 0) {
      continue;
    } else if (include.target.rfind("lumaret-ai/", 0) == 0) {
      const std::string to = folder_of(include.target.substr(std::string("lumaret-ai/").size()));
      if (rank(to) == listed) said(to + " is not in the README's order");
      else if (rank(to) < rank(from)) said(to + " is above " + from);
    } else if (include.target.rfind("lumaret-", 0) == 0 || include.target.rfind("tests/", 0) == 0) {
      said("another program's code");
    }
  }
  return faults;
}

TEST(Dependencies, EveryIncludeOfTheLibraryFollowsTheReadmesOrder) {
  const auto order = folder_order(kLibrary / "README.md");
  ASSERT_GE(order.size(), 5u) << "the folder table of lumaret-ai/README.md was not found";
  // Every folder on disk has its place, and every place its folder.
  for (const auto& entry : fs::directory_iterator(kLibrary)) {
    if (entry.is_directory()) {
      EXPECT_NE(std::find(order.begin(), order.end(), entry.path().filename().string() + "/"), order.end())
          << entry.path().filename() << " is missing from the README's order";
    }
  }
  for (const auto& folder : order) EXPECT_TRUE(fs::is_directory(kLibrary / folder)) << folder;

  const auto includes = includes_under(kLibrary);
  ASSERT_GT(includes.size(), 100u);
  EXPECT_THAT(against_order(includes, order), IsEmpty());
}

TEST(Dependencies, AnIncludeAgainstTheOrderIsFound) {
  const std::vector<std::string> order{"requests/", "./", "analysis/", "runtime/", "store/", "protocol/"};
  struct Case {
    const char* name;
    Include include;
    bool allowed;
  };
  const Case cases[] = {
      {"own folder", {"runtime/session.cc", "lumaret-ai/runtime/session.h"}, true},
      {"a folder below", {"analysis/lama.cc", "lumaret-ai/store/download.h"}, true},
      {"the root from above", {"requests/depth.cc", "lumaret-ai/context.h"}, true},
      {"the shared core", {"protocol/manifest.cc", "lumaret-core/result.h"}, true},
      {"a library's own header", {"store/http.cc", "curl/curl.h"}, true},
      {"a platform folder is its folder's", {"runtime/platform/coreml_onnx.cc", "lumaret-ai/runtime/session.h"}, true},
      {"a folder above", {"runtime/session.cc", "lumaret-ai/analysis/lama.h"}, false},
      {"the root from below", {"analysis/fill.h", "lumaret-ai/progress.h"}, false},
      {"the top from the root", {"serve.cc", "lumaret-ai/requests/commands.h"}, false},
      {"a folder not in the order", {"analysis/fill.h", "lumaret-ai/elsewhere/x.h"}, false},
      {"a file in a folder not in the order", {"elsewhere/x.cc", "lumaret-ai/store/http.h"}, false},
      {"another program", {"store/http.cc", "lumaret-client/output.h"}, false},
      {"the tests", {"store/http.cc", "tests/support/temp_env.h"}, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(against_order({row.include}, order).empty(), row.allowed);
  }
}

}  // namespace
}  // namespace lumaret::test
