// "tools" and "call" through the real bridge, against the demo editor.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client/client_support.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class ClientAssistant : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 100 && !std::filesystem::exists(socket_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(socket_));
  }
  std::map<std::string, std::string> env() const { return {{"LUMARET_ASSISTANT_SOCKET", socket_.string()}}; }

  TempDir dir_;
  std::filesystem::path socket_ = dir_ / "editor.sock";
  PipeDriver editor_{"/usr/bin/python3", {}, std::chrono::seconds(10),
                     {std::string(LUMARET_SOURCE_DIR) + "/scripts/demo-editor", socket_.string()}};
};

TEST_F(ClientAssistant, ListsTheEditorsTools) {
  const ClientRun run = run_client({"tools"}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith("3 tools in the editor:\n"));
  EXPECT_THAT(run.out, HasSubstr("  rate                     Set the star rating (0 to 5) of a photo.\n"));
}

TEST_F(ClientAssistant, CallsPrintTheResultOrFailWithTheEditorsReason) {
  const ClientRun rated = run_client({"call", "rate", R"({"id":1,"rating":5})"}, env());
  ASSERT_EQ(rated.status, 0) << rated.err;
  EXPECT_THAT(rated.out, HasSubstr(R"("rating":5)"));
  // The editor keeps the change: the next call, on a new bridge, sees it.
  const ClientRun found = run_client({"call", "find_photos", R"({"min_rating":5})"}, env());
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_THAT(found.out, HasSubstr("skimage_astronaut.png"));

  const ClientRun refused = run_client({"call", "rate", R"({"id":9,"rating":5})"}, env());
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, testing::EndsWith("lumaret call: no photo with id 9\n"));
  EXPECT_EQ(refused.out, "");
}

}  // namespace
}  // namespace lumaret::test
