// A real local HTTPS server (tests/support/https_server.py) for tests that
// download: it makes a throw-away CA and server certificate with openssl,
// listens on 127.0.0.1 on a free port, and answers each path as the test
// set it up. The helper is pointed at it through a model manifest that
// names the test's files and trusts the CA:
//
//   HttpsServer server;
//   server.serve("/m.onnx", bytes);                      // 200 with these bytes
//   server.fail("/gone", 404);                           // or 500, ...
//   server.redirect("/old", server.url("/m.onnx"));      // 302
//   server.serve_cut("/short", bytes, 100);              // body cut short
//   server.serve_stalled("/slow", bytes, 100, 2.0);      // pauses 2 s after 100 bytes
//   server.serve_gated("/held", bytes, 100);             // pauses after 100 bytes
//   ...                                                  // until the test
//   server.release("/held");                             // lets it go
//   server.serve_drip("/trickle", bytes, 10, 0.5);       // 10 bytes every 0.5 s
//   server.serve_silent("/mute");                        // never answers
//   auto manifest = server.write_manifest(
//       {{"face_detection_yunet_2023mar.onnx", {server.url("/m.onnx"), sha256_hex(bytes)}}});
//   PipeDriver helper(program_path("lumaret-ai-helper"),
//                     {{"LUMARET_MODELS", dir}, {"LUMARET_MODEL_MANIFEST", manifest}});
//
// requests() lists the paths asked for, so a test can prove that nothing (or
// exactly one download) happened. ConnectProxy is a CONNECT proxy for the
// same server; it can also let the server stand in for a public host, so
// that a built-in address (and its built-in digest) is what a test fetches:
//
//   proxy.stand_in("huggingface.co:443", server);    // with LUMARET_CA_FILE = server.ca_file() Both stop and remove their files when destroyed; setup
// failures throw std::runtime_error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/temp_env.h"

namespace lumaret::test {

// A running helper script in its own temporary folder.
class ScriptProcess {
 public:
  explicit ScriptProcess(const std::string& script);
  ~ScriptProcess();
  ScriptProcess(const ScriptProcess&) = delete;
  ScriptProcess& operator=(const ScriptProcess&) = delete;

  const std::filesystem::path& dir() const { return dir_.path(); }
  int port() const { return port_; }
  // The lines of a log file in dir().
  std::vector<std::string> log_lines(const std::string& name) const;

 private:
  void stop();

  TempDir dir_;
  int pid_ = -1;
  int port_ = 0;
};

class HttpsServer {
 public:
  HttpsServer();

  // "https://127.0.0.1:{port}{path}"
  std::string url(std::string_view path) const;
  int port() const { return process_.port(); }
  // The CA certificate (PEM) the server's certificate is signed by.
  std::filesystem::path ca_file() const { return process_.dir() / "ca.pem"; }

  // Each call replaces the earlier route of the same path.
  void serve(const std::string& path, std::string_view body);
  void serve_file(const std::string& path, const std::filesystem::path& file);
  // Announces the whole length, sends the first `keep` bytes, then closes.
  void serve_cut(const std::string& path, std::string_view body, std::size_t keep);
  // Pauses after `after` bytes for `seconds`, then sends the rest.
  void serve_stalled(const std::string& path, std::string_view body, std::size_t after, double seconds);
  // Pauses after `after` bytes until release(path) (at most two minutes).
  void serve_gated(const std::string& path, std::string_view body, std::size_t after);
  // Sends the body in pieces of `bytes`, `seconds` apart.
  void serve_drip(const std::string& path, std::string_view body, std::size_t bytes, double seconds);
  // Reads the request and answers nothing (for two minutes).
  void serve_silent(const std::string& path);
  void fail(const std::string& path, int status);
  void redirect(const std::string& path, const std::string& location, int status = 302);
  void release(const std::string& path);

  // Paths asked for so far, in arrival order, and how often one was.
  std::vector<std::string> requests() const;
  std::size_t count(std::string_view path) const;

  struct Entry {
    Entry(std::string url, std::string sha256, std::string fallback_url = {})
        : url(std::move(url)), sha256(std::move(sha256)), fallback_url(std::move(fallback_url)) {}
    std::string url;
    std::string sha256;
    std::string fallback_url;  // files only; empty = none
  };
  // Writes a model manifest trusting this server's CA, in the server's
  // folder unless `where` is given; returns its path.
  std::filesystem::path write_manifest(const std::map<std::string, Entry>& files,
                                       const std::map<std::string, Entry>& packages = {},
                                       std::optional<std::filesystem::path> where = std::nullopt) const;

 private:
  // A 200 route for `body` with extra route keys (see https_server.py).
  void serve_route(const std::string& path, std::string_view body, const std::string& extra_json);
  void write_routes() const;

  ScriptProcess process_;
  std::map<std::string, std::string> routes_;  // path → route as JSON text
  int bodies_ = 0;
};

class ConnectProxy {
 public:
  ConnectProxy();
  // "http://127.0.0.1:{port}"
  std::string url() const;
  // The "host:port" of each tunnel asked for, in arrival order.
  std::vector<std::string> targets() const { return process_.log_lines("proxy.log"); }
  // Tunnels asked for `target` ("huggingface.co:443") go to `server`, whose
  // certificate names the public hosts of the built-in addresses.
  void stand_in(const std::string& target, const HttpsServer& server);

 private:
  ScriptProcess process_;
  std::map<std::string, int> stand_ins_;
};

// A TCP port that takes connections (the system completes them) and never
// sends a byte, not even the TLS handshake.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  // "https://127.0.0.1:{port}{path}"
  std::string url(std::string_view path) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace lumaret::test
