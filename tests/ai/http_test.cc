// The streaming HTTPS client against a real local HTTPS server.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "lumaret-ai/http.h"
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
  // A proxy set on the machine running the tests could otherwise take the requests meant for the
  // local server.
  Http() {
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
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
    // The 1 MiB piece size is far above the 5000 bytes that /short sends before the cut, so no
    // piece fills up and the sink must stay unused.
    auto result = http::get(server.url(row.path), options_for(server, 1 << 20, got), collect(got));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, row.stage);
    if (*row.message) {
      EXPECT_EQ(result.error().error.message(), row.message);
    }
    EXPECT_FALSE(result.error().error.message().empty());
    // No byte of an error answer or of a cut body reaches the sink.
    EXPECT_TRUE(got.pieces.empty());
    // on_body runs exactly when the failure belongs to the body: /short records "body", while the
    // error statuses and refused redirects record nothing.
    EXPECT_EQ(got.events.empty(), row.stage == http::Failure::Stage::Request);
  }
  // The downgrade to plain http was never followed.
  EXPECT_EQ(server.count("/plain"), 0u);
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
