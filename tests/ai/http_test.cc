// The streaming HTTPS client against a real local HTTPS server.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "lumaret-ai/store/curl_option.h"
#include "lumaret-ai/store/http.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_env.h"

namespace lumaret::ai {
namespace {

using test::HttpsServer;

// Drives the HTTPS client with callbacks that record what they are given, so a test can check the
// pieces, their order and the stage at which a transfer failed. A Received is filled through the
// on_body callback made by options_for and the sink made by collect, and both write to the same
// event list. The fixture supplies a fresh server and an environment without proxies. A failure
// before the body starts is reported as stage Request, a later one as stage Body. The proxy test
// stands apart and uses only environment variables.
struct Received {
  std::vector<std::string> pieces;
  std::vector<std::string> events;  // "body" and "piece" in call order
};

// The callback keeps a reference to `got`, so `got` must outlive the transfer. Passing the same
// object to collect puts "body" and "piece" in one sequence.
http::Options options_for(const HttpsServer& server, std::size_t piece_size, Received& got) {
  http::Options options{.piece_size = piece_size, .ca_file = server.ca_file(), .on_body = nullptr};
  options.on_body = [&got]() -> Status {
    got.events.push_back("body");
    return {};
  };
  return options;
}

// Copies each piece into a string, since a span does not own its bytes. `got` is held by reference
// here too.
http::Sink collect(Received& got) {
  return [&got](std::span<const std::uint8_t> piece) -> Status {
    got.events.push_back("piece");
    got.pieces.emplace_back(piece.begin(), piece.end());
    return {};
  };
}

class Http : public ::testing::Test {
 protected:
  Http() {
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                             http::kCaFileVariable})
      env.unset(name);
  }
  test::ScopedEnv env;
  HttpsServer server;
};

TEST_F(Http, TheBodyArrivesInPiecesOfTheChosenSize) {
  std::string body(20000, '\0');
  // The i / 251 term keeps the pieces distinguishable. With i * 7 alone the pattern repeats every
  // 256 bytes, so each 8192-byte piece would start alike; with it, byte 0 is 0 and byte 8192 is
  // 57344 + 32, which wraps to 32. A swapped or repeated piece then fails the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 251);
  server.serve("/body", body);
  server.serve("/empty", "");
  Received got;
  ASSERT_TRUE(http::get(server.url("/body"), options_for(server, 8192, got), collect(got)));
  // 20000 bytes make two full pieces of 8192 and a last one of 3616.
  ASSERT_EQ(got.pieces.size(), 3u);
  EXPECT_EQ(got.pieces[0].size(), 8192u);
  EXPECT_EQ(got.pieces[1].size(), 8192u);
  EXPECT_EQ(got.pieces[0] + got.pieces[1] + got.pieces[2], body);
  EXPECT_EQ(got.events, (std::vector<std::string>{"body", "piece", "piece", "piece"}));

  // An empty body still starts, and no empty piece is delivered.
  Received none;
  ASSERT_TRUE(http::get(server.url("/empty"), options_for(server, 8192, none), collect(none)));
  EXPECT_EQ(none.events, std::vector<std::string>{"body"});
}

TEST_F(Http, FailuresTellWhetherTheBodyHadBegun) {
  const std::string body(100000, 'b');
  server.fail("/missing", 404);
  server.fail("/broken", 500);
  server.serve_cut("/short", body, 5000);
  server.redirect("/downgrade", "http://127.0.0.1:1/plain");
  server.fail("/moved", 302);  // no location to follow
  struct Row {
    const char* path;
    http::Failure::Stage stage;
    const char* message;  // empty: any
  };
  const Row rows[] = {
      {"/missing", http::Failure::Stage::Request, "The requested URL returned error: 404"},
      {"/broken", http::Failure::Stage::Request, "The requested URL returned error: 500"},
      {"/downgrade", http::Failure::Stage::Request, ""},
      {"/moved", http::Failure::Stage::Request, "unexpected HTTP status 302"},
      {"/short", http::Failure::Stage::Body, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    Received got;
    auto result = http::get(server.url(row.path), options_for(server, 1 << 20, got), collect(got));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, row.stage);
    if (*row.message) {
      EXPECT_EQ(result.error().error.message(), row.message);
    }
    EXPECT_FALSE(result.error().error.message().empty());
    // No byte of an error answer reaches the sink; what a cut body brought
    // does, before the failure.
    if (row.stage == http::Failure::Stage::Request) {
      EXPECT_TRUE(got.events.empty());
    } else {
      EXPECT_EQ(got.pieces, std::vector<std::string>{body.substr(0, 5000)});
    }
  }
  // The downgrade to plain http was never followed.
  EXPECT_EQ(server.count("/plain"), 0u);
}

// A server that takes the connection and says nothing, one that never
// answers the request, and one that stops after 1 MB each end the transfer
// once the limit has passed, in our words; one that keeps moving, however
// slowly and however long in all, is never stopped.
TEST_F(Http, ATransferThatStopsMovingEndsAndOneThatMovesDoesNot) {
  env.set(http::kConnectSecondsVariable, "2");
  env.set(http::kStallSecondsVariable, "2");
  const std::string body(3 << 20, 's');
  test::SilentServer silent;
  server.serve_silent("/mute");
  server.serve_gated("/stops", body, 1000000);
  struct Row {
    const char* name;
    std::string url;
    http::Failure::Stage stage;
    std::string message;
    std::size_t arrived;  // what reached the sink
  };
  const Row rows[] = {
      {"accepts and never answers", silent.url("/x"), http::Failure::Stage::Request, "could not connect within 2 s", 0},
      {"never answers the request", server.url("/mute"), http::Failure::Stage::Request,
       "nothing arrived for 2 s; 0 bytes had arrived", 0},
      {"stops after 1 MB", server.url("/stops"), http::Failure::Stage::Body,
       "nothing arrived for 2 s; 1000000 bytes had arrived", 1000000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Received got;
    auto result = http::get(row.url, options_for(server, 1 << 20, got), collect(got));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, row.stage);
    EXPECT_EQ(result.error().error.message(), row.message);
    std::string arrived;
    for (const auto& piece : got.pieces) arrived += piece;
    EXPECT_EQ(arrived, body.substr(0, row.arrived));
  }

  // 600 bytes, 100 every 0.7 s: three and a half seconds in all, each gap
  // shorter than the limit.
  const std::string trickle(600, 't');
  server.serve_drip("/trickle", trickle, 100, 0.7);
  Received got;
  auto moved = http::get(server.url("/trickle"), options_for(server, 8192, got), collect(got));
  ASSERT_TRUE(moved) << moved.error().error.message();
  EXPECT_EQ(got.pieces, std::vector<std::string>{trickle});
}

// The variables only ever shorten the limits: nothing turns them off or
// lengthens them.
TEST(HttpLimits, TestsCanOnlyShortenThem) {
  struct Row {
    const char* value;  // nullptr: unset
    long connect, stall;
  };
  const Row rows[] = {
      {nullptr, 30, 60}, {"5", 5, 5}, {"30", 30, 30}, {"45", 30, 45}, {"0", 30, 60},
      {"-1", 30, 60},    {"", 30, 60}, {"2.5", 30, 60}, {"99999999999999999999", 30, 60},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value ? row.value : "unset");
    test::ScopedEnv env;
    if (row.value) {
      env.set(http::kConnectSecondsVariable, row.value);
      env.set(http::kStallSecondsVariable, row.value);
    } else {
      env.unset(http::kConnectSecondsVariable);
      env.unset(http::kStallSecondsVariable);
    }
    const auto limits = http::limits();
    EXPECT_EQ(limits.connect_seconds, row.connect);
    EXPECT_EQ(limits.stall_seconds, row.stall);
  }
}

TEST_F(Http, ACallbackErrorStopsTheTransferAndComesBackUnchanged) {
  server.serve("/body", std::string(1 << 20, 'x'));
  int pieces = 0;
  auto result = http::get(server.url("/body"), {.piece_size = 8192, .ca_file = server.ca_file(), .on_body = nullptr},
                          [&](std::span<const std::uint8_t>) -> Status {
                            // The full body would make 128 pieces of 8192 bytes. The count must
                            // stay at 2, which shows that the sink is not called again after its
                            // error.
                            if (++pieces == 2) return fail("disk full");
                            return {};
                          });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, http::Failure::Stage::Body);
  EXPECT_EQ(result.error().error.message(), "disk full");
  EXPECT_EQ(pieces, 2);

  http::Options refusing{.piece_size = 8192, .ca_file = server.ca_file(), .on_body = nullptr};
  // An error from on_body comes before any piece is delivered and so counts as stage Request,
  // unlike the sink's error above.
  refusing.on_body = []() -> Status { return fail("cannot create the part file"); };
  result = http::get(server.url("/body"), refusing, [&](std::span<const std::uint8_t>) -> Status {
    ADD_FAILURE() << "no piece after on_body failed";
    return {};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, http::Failure::Stage::Request);
  EXPECT_EQ(result.error().error.message(), "cannot create the part file");
}

TEST_F(Http, VerificationUsesTheSystemStorePlusTheExtraCa) {
  server.serve("/body", "payload");
  const auto ignore = [](std::span<const std::uint8_t>) -> Status { return {}; };
  // Without the test CA the server is not trusted.
  auto untrusted = http::get(server.url("/body"), {}, ignore);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().stage, http::Failure::Stage::Request);

  test::TempDir temp;
  {
    // The unnamed stream is destroyed at the end of the statement, so the text is on disk before
    // the client opens the file.
    std::ofstream(temp / "not-pem") << "just text\n";
  }
  for (const auto& ca : {temp / "absent.pem", temp / "not-pem"}) {
    SCOPED_TRACE(ca.string());
    auto result = http::get(server.url("/body"), {.piece_size = 8192, .ca_file = ca, .on_body = nullptr}, ignore);
    ASSERT_FALSE(result);
    // rfind with position 0 is a prefix test. The reason after the path is left open, as it
    // differs between an absent file and one that is not PEM.
    EXPECT_EQ(result.error().error.message().rfind("CA file " + ca.string() + ": ", 0), 0u)
        << result.error().error.message();
  }
  // Nothing of the failed attempts was asked for: they failed before sending.
  EXPECT_TRUE(server.requests().empty());
}

// The environment's CA file is trusted beside the caller's, neither
// replacing the other, and a bad one is named with the variable.
TEST_F(Http, TheEnvironmentsCaFileIsTrustedBesideTheCallers) {
  server.serve("/body", "payload");
  HttpsServer other;  // its CA signed nothing of `server`'s
  test::TempDir temp;
  const struct {
    const char* name;
    std::filesystem::path caller;
    std::string environment;
    bool trusted;
  } rows[] = {
      {"the environment's alone", {}, server.ca_file().string(), true},
      {"the caller's right, the environment's another", server.ca_file(), other.ca_file().string(), true},
      {"the environment's right, the caller's another", other.ca_file(), server.ca_file().string(), true},
      {"both another", other.ca_file(), other.ca_file().string(), false},
      {"empty means none", {}, "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    env.set(http::kCaFileVariable, row.environment);
    Received got;
    http::Options options = options_for(server, 8192, got);
    options.ca_file = row.caller;
    auto result = http::get(server.url("/body"), options, collect(got));
    EXPECT_EQ(static_cast<bool>(result), row.trusted) << (result ? "" : result.error().error.message());
    EXPECT_EQ(got.pieces, row.trusted ? std::vector<std::string>{"payload"} : std::vector<std::string>{});
  }

  const auto absent = temp / "absent.pem";
  env.set(http::kCaFileVariable, absent.string());
  Received got;
  auto result = http::get(server.url("/body"), options_for(server, 8192, got), collect(got));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, http::Failure::Stage::Request);
  EXPECT_EQ(result.error().error.message(),
            "CA file " + absent.string() + " (from LUMARET_CA_FILE): " + std::strerror(ENOENT));
  EXPECT_EQ(server.count("/body"), 3u);  // the three trusted rows; nothing after the bad file
}

// What a libcurl does with an option it lacks or a value it refuses: the
// setting fails with the option's name and libcurl's own text.
TEST(HttpOption, ARefusedOptionIsAnErrorNamingIt) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  ASSERT_TRUE(curl);
  EXPECT_TRUE(http::set_option(curl.get(), CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "https"));

  const struct {
    const char* name;
    CURLoption option;
    const char* option_name;
    const char* value;
    CURLcode code;
  } rows[] = {
      // An option number this libcurl has never heard of, as an older one
      // would answer CURLOPT_PROTOCOLS_STR.
      {"unknown option", static_cast<CURLoption>(CURLOPTTYPE_STRINGPOINT + 9999), "CURLOPT_FROM_LATER", "https",
       CURLE_UNKNOWN_OPTION},
      {"refused value", CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "no-such-protocol", CURLE_UNSUPPORTED_PROTOCOL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto set = http::set_option(curl.get(), row.option, row.option_name, row.value);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), std::string("cannot set ") + row.option_name + ": " + curl_easy_strerror(row.code));
  }
}

TEST(HttpProxy, TheFirstVariableSetWinsInEitherCase) {
  test::ScopedEnv env;
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
    env.unset(name);
  EXPECT_EQ(http::proxy_from_env(), "");
  // Variables are added from the weakest to the strongest and earlier ones stay set, so each check
  // shows the new one winning over those before it.
  env.set("http_proxy", "http://lower-http");
  EXPECT_EQ(http::proxy_from_env(), "http://lower-http");
  env.set("HTTPS_PROXY", "http://upper-https");
  EXPECT_EQ(http::proxy_from_env(), "http://upper-https");
  env.set("all_proxy", "socks5://lower-all");
  EXPECT_EQ(http::proxy_from_env(), "socks5://lower-all");
  env.set("ALL_PROXY", "");  // empty counts as unset
  EXPECT_EQ(http::proxy_from_env(), "socks5://lower-all");
}

}  // namespace
}  // namespace lumaret::ai
