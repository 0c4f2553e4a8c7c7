#include "tests/support/https_server.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

extern char** environ;

namespace lumaret::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

[[noreturn]] void fault(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void replace_file(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fault("writing " + temporary.string());
  }
  fs::rename(temporary, path);  // atomic, so the server never reads half a file
}

}  // namespace

ScriptProcess::ScriptProcess(const std::string& script) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) fault("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Descriptors the test inherited (a caller's lock, CTest's pipes beyond
  // the standard three) must not live on in the server.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string python = LUMARET_PYTHON;
  std::string path = std::string(LUMARET_SOURCE_DIR) + "/tests/support/" + script;
  std::string work = dir_.path().string();
  char* argv[] = {python.data(), path.data(), work.data(), nullptr};
  const int spawned = ::posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    errno = spawned;
    fault("starting " + script);
  }

  // The script prints its port once it listens.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[64];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    stop();
    throw std::runtime_error(script + " did not start");
  }
}

ScriptProcess::~ScriptProcess() { stop(); }

void ScriptProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

std::vector<std::string> ScriptProcess::log_lines(const std::string& name) const {
  std::vector<std::string> lines;
  std::ifstream in(dir_ / name);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

HttpsServer::HttpsServer() : process_("https_server.py") {}

std::string HttpsServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(process_.port()) + std::string(path);
}

void HttpsServer::serve(const std::string& path, std::string_view body) { serve_route(path, body, "{}"); }

void HttpsServer::serve_file(const std::string& path, const fs::path& file) {
  routes_[path] = json{{"body", file.string()}}.dump();
  write_routes();
}

void HttpsServer::serve_cut(const std::string& path, std::string_view body, std::size_t keep) {
  serve_route(path, body, json{{"cut_after", keep}}.dump());
}

void HttpsServer::serve_stalled(const std::string& path, std::string_view body, std::size_t after, double seconds) {
  serve_route(path, body, json{{"stall_after", after}, {"stall_seconds", seconds}}.dump());
}

void HttpsServer::serve_gated(const std::string& path, std::string_view body, std::size_t after) {
  const fs::path gate = process_.dir() / ("gate-" + std::to_string(++bodies_));
  serve_route(path, body, json{{"stall_after", after}, {"gate", gate.string()}}.dump());
}

void HttpsServer::serve_drip(const std::string& path, std::string_view body, std::size_t bytes, double seconds) {
  serve_route(path, body, json{{"drip_bytes", bytes}, {"drip_seconds", seconds}}.dump());
}

void HttpsServer::serve_silent(const std::string& path) {
  routes_[path] = json{{"silent", true}}.dump();
  write_routes();
}

void HttpsServer::serve_route(const std::string& path, std::string_view body, const std::string& extra_json) {
  const fs::path file = process_.dir() / ("body-" + std::to_string(++bodies_));
  replace_file(file, body);
  json route = json::parse(extra_json);
  route["body"] = file.string();
  routes_[path] = route.dump();
  write_routes();
}

void HttpsServer::fail(const std::string& path, int status) {
  routes_[path] = json{{"status", status}}.dump();
  write_routes();
}

void HttpsServer::redirect(const std::string& path, const std::string& location, int status) {
  routes_[path] = json{{"status", status}, {"location", location}}.dump();
  write_routes();
}

void HttpsServer::release(const std::string& path) {
  const auto route = json::parse(routes_.at(path));
  replace_file(route.at("gate").get<std::string>(), "");
}

void HttpsServer::write_routes() const {
  json all = json::object();
  for (const auto& [path, route] : routes_) all[path] = json::parse(route);
  replace_file(process_.dir() / "routes.json", all.dump());
}

std::vector<std::string> HttpsServer::requests() const {
  std::vector<std::string> paths;
  for (auto& line : process_.log_lines("requests.log")) paths.push_back(line.substr(line.find(' ') + 1));
  return paths;
}

std::size_t HttpsServer::count(std::string_view path) const {
  std::size_t n = 0;
  for (const auto& asked : requests()) n += asked == path;
  return n;
}

fs::path HttpsServer::write_manifest(const std::map<std::string, Entry>& files,
                                     const std::map<std::string, Entry>& packages,
                                     std::optional<fs::path> where) const {
  const auto entries = [](const std::map<std::string, Entry>& from, bool with_fallback) {
    json section = json::object();
    for (const auto& [name, entry] : from) {
      json item{{"url", entry.url}, {"sha256", entry.sha256}};
      if (with_fallback && !entry.fallback_url.empty()) item["fallback_url"] = entry.fallback_url;
      section[name] = item;
    }
    return section;
  };
  const json manifest{{"files", entries(files, true)},
                      {"packages", entries(packages, false)},
                      {"ca_file", ca_file().string()}};
  const fs::path path = where.value_or(process_.dir() / "manifest.json");
  replace_file(path, manifest.dump(2));
  return path;
}

ConnectProxy::ConnectProxy() : process_("connect_proxy.py") {}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }

void ConnectProxy::stand_in(const std::string& target, const HttpsServer& server) {
  stand_ins_[target] = server.port();
  replace_file(process_.dir() / "stand_ins.json", json(stand_ins_).dump());
}

SilentServer::SilentServer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fault("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Never accepted: the system's backlog completes each connection.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const int error = errno;
    ::close(fd_);
    errno = error;
    fault("listening");
  }
  port_ = ntohs(address.sin_port);
}

SilentServer::~SilentServer() { ::close(fd_); }

std::string SilentServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace lumaret::test
