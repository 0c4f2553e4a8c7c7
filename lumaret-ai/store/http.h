// Streaming HTTPS GET for model downloads, over libcurl.
//
// What every request does, whoever calls it:
// - https only, also for redirects, which are followed (at most 30);
// - a 4xx or 5xx answer is a failure, its body is never delivered;
// - certificate and host-name verification are always on, against
//   libcurl's own set of authorities (the CA bundle it was built with; on
//   Debian the system's, /etc/ssl/certs/ca-certificates.crt) plus, when
//   given, the certificates of two more PEM files: the caller's (the model
//   manifest's "ca_file") and the one LUMARET_CA_FILE names (a site's
//   inspecting proxy, a package cache);
// - every option is checked: a libcurl that refuses one (https only, the
//   extra authorities) fails the request before anything is sent, with
//   "cannot set {option}: {libcurl's text}";
// - a proxy from ALL_PROXY, HTTPS_PROXY or HTTP_PROXY, the first one set in
//   that order, each in upper or else lower case; NO_PROXY is honoured;
// - a connection that is not open (TLS included) within 30 s fails, and so
//   does a transfer that receives less than a byte a second for 60 s (a
//   server that stopped answering); one that moves, however slowly, has no
//   time limit;
// - no content encoding asked for, so the body arrives as the server stores
//   it.
//
// Use, for a package download in 8192-byte pieces:
//
//   auto source = manifest::package_source(name, url, sha256);   // ca_file
//   http::Options options{.piece_size = 8192, .ca_file = source->ca_file};
//   options.on_body = [&]() -> Status { /* create the part file */ };
//   auto got = http::get(source->url, options, [&](std::span<const std::uint8_t> piece) -> Status {
//     /* write the piece */
//   });
//   if (!got) { got.error().stage tells request from body; got.error().error is the Error }
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "lumaret-core/result.h"

namespace lumaret::ai::http {

// Takes one piece of the body. An error stops the transfer; get returns it
// unchanged (stage body).
using Sink = std::function<Status(std::span<const std::uint8_t> piece)>;

struct Options {
  // The sink receives pieces of exactly this many bytes, the last one
  // possibly shorter (never empty). Only one piece is held in memory.
  std::size_t piece_size = 1 << 20;
  // PEM file whose certificates are trusted in addition to libcurl's own
  // set and to kCaFileVariable's; empty = none.
  std::filesystem::path ca_file;
  // Called once, when the final answer's headers say success and before the
  // first piece (also for an empty body). An error stops the transfer; get
  // returns it unchanged (stage request).
  std::function<Status()> on_body;
};

// The environment variable naming one more PEM file of authorities to
// trust in every request; empty or unset = none. A file it names that cannot
// be read, or holds no certificate, fails every request with "CA file
// {path} (from LUMARET_CA_FILE): {reason}".
inline constexpr const char* kCaFileVariable = "LUMARET_CA_FILE";

// The two limits in seconds, and the variables through which tests shorten
// them. A value that is not a whole number of seconds from 1 to the default
// is ignored, so the variables can only make a transfer give up sooner,
// never wait longer or for ever.
inline constexpr long kConnectSeconds = 30;
inline constexpr long kStallSeconds = 60;
inline constexpr const char* kConnectSecondsVariable = "LUMARET_TEST_CONNECT_SECONDS";
inline constexpr const char* kStallSecondsVariable = "LUMARET_TEST_STALL_SECONDS";

// The limits a transfer started now gets.
struct Limits {
  long connect_seconds;
  long stall_seconds;
};
Limits limits();

struct Failure {
  // request: no body had begun (connection, proxy, TLS, an error status, a
  // redirect fault, a CA file, an option libcurl refused, on_body's error);
  // body: the body had begun and reading it failed or the sink failed.
  enum class Stage { Request, Body } stage;
  // The client's own message ("The requested URL returned error: 404"),
  // ours for a limit ("could not connect within 30 s", "nothing arrived
  // for 60 s; 1048576 bytes had arrived"), or the callback's error
  // unchanged. Bytes that arrived before a failure of the transfer reach
  // the sink first, so that the part file holds them.
  Error error;
  // The HTTP status of an answer that was refused (404, 503, ...); 0 when
  // the failure was not the server's answer.
  long status = 0;
};

// Sends a GET for `url` and streams the body into `sink` until its end.
// Blocking.
std::expected<void, Failure> get(const std::string& url, const Options& options, const Sink& sink);

// The proxy the environment names (see above); empty when none.
std::string proxy_from_env();

}  // namespace lumaret::ai::http
