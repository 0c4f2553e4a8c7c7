#include "lumaret-ai/store/http.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "lumaret-ai/store/curl_option.h"
#include "lumaret-core/numbers.h"

namespace lumaret::ai::http {
namespace {

// Not thread-safe in older libcurl: done once, before the first handle.
Status start_curl() {
  static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (started != CURLE_OK) return fail("cannot start libcurl: {}", curl_easy_strerror(started));
  return {};
}

using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// The certificates of the PEM file `path`; `origin` tells where the name
// came from, for the error.
Result<std::vector<Cert>> read_certificates(const std::filesystem::path& path, std::string_view origin) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) {
    ERR_clear_error();
    return fail("CA file {}{}: {}", path.string(), origin, errno_error().message());
  }
  std::vector<Cert> certs;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.emplace_back(cert, X509_free);
  // The loop ends on the end of the file, which OpenSSL records as an error.
  ERR_clear_error();
  if (certs.empty()) return fail("CA file {}{}: no PEM certificate in it", path.string(), origin);
  return certs;
}

// The certificates trusted beside libcurl's own set: the caller's file,
// then the environment's.
Result<std::vector<Cert>> extra_certificates(const Options& options) {
  std::vector<Cert> certs;
  const auto add = [&certs](const std::filesystem::path& path, std::string_view origin) -> Status {
    auto read = read_certificates(path, origin);
    if (!read) return std::unexpected(std::move(read.error()));
    for (auto& cert : *read) certs.push_back(std::move(cert));
    return {};
  };
  if (!options.ca_file.empty()) {
    if (auto added = add(options.ca_file, ""); !added) return std::unexpected(std::move(added.error()));
  }
  if (const char* named = std::getenv(kCaFileVariable); named && *named) {
    if (auto added = add(named, fmt::format(" (from {})", kCaFileVariable)); !added)
      return std::unexpected(std::move(added.error()));
  }
  return certs;
}

struct Transfer {
  CURL* curl;
  const Options& options;
  const Sink& sink;
  std::vector<Cert> extra_certs;
  std::vector<std::uint8_t> piece;
  bool body_started = false;
  std::optional<Failure> failure;  // a callback's own error

  // A final answer that is neither a success nor followed (a 3xx without a
  // location) has no body worth keeping.
  bool check_status() {
    long code = 0;
    if (const CURLcode got = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code); got != CURLE_OK) {
      failure = Failure{Failure::Stage::Request,
                        Error(fmt::format("cannot read the HTTP status: {}", curl_easy_strerror(got)))};
      return false;
    }
    if (code >= 200 && code < 300) return true;
    failure = Failure{Failure::Stage::Request, Error(fmt::format("unexpected HTTP status {}", code)), code};
    return false;
  }

  bool start_body() {
    body_started = true;
    if (!options.on_body) return true;
    if (auto started = options.on_body(); !started) {
      failure = Failure{Failure::Stage::Request, std::move(started.error())};
      return false;
    }
    return true;
  }

  bool flush_piece() {
    if (piece.empty()) return true;
    auto taken = sink(piece);
    piece.clear();
    if (!taken) {
      failure = Failure{Failure::Stage::Body, std::move(taken.error())};
      return false;
    }
    return true;
  }
};

// The end of each answer's headers: the body of a success comes next.
// Redirects pass through here too; their bodies are never delivered.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (!t.body_started && (line == "\r\n" || line == "\n")) {
    // Unread, the status stays 0: the first piece then checks it and tells.
    long code = 0;
    (void)curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && code < 300 && !t.start_body()) return 0;
  }
  return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.body_started && (!t.check_status() || !t.start_body())) return 0;
  std::size_t used = 0;
  while (used < n) {
    const std::size_t take = std::min(n - used, t.options.piece_size - t.piece.size());
    t.piece.insert(t.piece.end(), data + used, data + used + take);
    used += take;
    if (t.piece.size() == t.options.piece_size && !t.flush_piece()) return 0;
  }
  return n;
}

// Adds the extra CAs to the store libcurl has already filled from its own
// set, so that all are trusted.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const auto& cert : t.extra_certs) X509_STORE_add_cert(store, cert.get());
  ERR_clear_error();  // a certificate already in the store is no fault
  return CURLE_OK;
}

// A limit, or the shorter one a test asks for (see http.h).
long limit_seconds(const char* variable, long default_seconds) {
  const char* value = std::getenv(variable);
  const auto asked = value ? core::parse_digits<unsigned long>(value) : std::nullopt;
  return asked && *asked >= 1 && *asked <= static_cast<unsigned long>(default_seconds) ? static_cast<long>(*asked)
                                                                                        : default_seconds;
}

// Our words for a limit that ended the transfer: the TLS connection never
// opened, or the answer stopped.
Error timed_out(CURL* curl, const Limits& limit) {
  curl_off_t connected = 0, arrived = 0;
  (void)curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &connected);
  (void)curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &arrived);
  if (connected == 0) return Error(fmt::format("could not connect within {} s", limit.connect_seconds));
  return Error(fmt::format("nothing arrived for {} s; {} bytes had arrived", limit.stall_seconds, arrived));
}

// Every option of a transfer; the first one libcurl refuses fails it, before
// anything is sent.
Status configure(CURL* curl, Transfer& t, const std::string& url, const std::string& proxy, char* message,
                 const Limits& limit) {
#define LUMARET_SET(option, value) \
  if (auto set = set_option(curl, option, #option, value); !set) return set
  LUMARET_SET(CURLOPT_ERRORBUFFER, message);
  LUMARET_SET(CURLOPT_URL, url.c_str());
  LUMARET_SET(CURLOPT_NOSIGNAL, 1L);
  LUMARET_SET(CURLOPT_PROTOCOLS_STR, "https");
  LUMARET_SET(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  LUMARET_SET(CURLOPT_FOLLOWLOCATION, 1L);
  LUMARET_SET(CURLOPT_MAXREDIRS, 30L);
  LUMARET_SET(CURLOPT_FAILONERROR, 1L);
  LUMARET_SET(CURLOPT_SSL_VERIFYPEER, 1L);
  LUMARET_SET(CURLOPT_SSL_VERIFYHOST, 2L);
  LUMARET_SET(CURLOPT_USERAGENT, "lumaret-ai-helper");
  LUMARET_SET(CURLOPT_CONNECTTIMEOUT, limit.connect_seconds);
  LUMARET_SET(CURLOPT_LOW_SPEED_LIMIT, 1L);
  LUMARET_SET(CURLOPT_LOW_SPEED_TIME, limit.stall_seconds);
  // Always set, so that libcurl's own reading of the environment (which
  // skips HTTP_PROXY for https) never applies; "" means no proxy.
  LUMARET_SET(CURLOPT_PROXY, proxy.c_str());
  LUMARET_SET(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  LUMARET_SET(CURLOPT_BUFFERSIZE,
              static_cast<long>(std::clamp<std::size_t>(t.options.piece_size, 16 << 10, 512 << 10)));
  LUMARET_SET(CURLOPT_HEADERFUNCTION, on_header);
  LUMARET_SET(CURLOPT_HEADERDATA, &t);
  LUMARET_SET(CURLOPT_WRITEFUNCTION, on_write);
  LUMARET_SET(CURLOPT_WRITEDATA, &t);
  if (!t.extra_certs.empty()) {
    // Only libcurl over OpenSSL offers this; others refuse it.
    LUMARET_SET(CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    LUMARET_SET(CURLOPT_SSL_CTX_DATA, &t);
    // A cached store would carry the extra CAs over to later transfers. A
    // libcurl that does not know the option keeps no such cache.
    if (const CURLcode code = curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        code != CURLE_OK && code != CURLE_UNKNOWN_OPTION)
      return fail("cannot set CURLOPT_CA_CACHE_TIMEOUT: {}", curl_easy_strerror(code));
  }
#undef LUMARET_SET
  return {};
}

}  // namespace

Limits limits() {
  return {limit_seconds(kConnectSecondsVariable, kConnectSeconds), limit_seconds(kStallSecondsVariable, kStallSeconds)};
}

std::string proxy_from_env() {
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    if (const char* value = std::getenv(name); value && *value) return value;
  }
  return {};
}

std::expected<void, Failure> get(const std::string& url, const Options& options, const Sink& sink) {
  const auto request_failure = [](Error error) {
    return std::unexpected(Failure{Failure::Stage::Request, std::move(error)});
  };
  if (options.piece_size == 0) return request_failure(Error("piece size must be positive"));
  if (auto started = start_curl(); !started) return request_failure(std::move(started.error()));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return request_failure(Error("cannot create an HTTP client"));
  CURL* curl = handle.get();

  Transfer t{curl, options, sink, {}, {}, false, std::nullopt};
  auto certs = extra_certificates(options);
  if (!certs) return request_failure(std::move(certs.error()));
  t.extra_certs = std::move(*certs);
  t.piece.reserve(options.piece_size);

  char message[CURL_ERROR_SIZE] = "";
  const Limits limit = limits();
  if (auto configured = configure(curl, t, url, proxy_from_env(), message, limit); !configured)
    return request_failure(std::move(configured.error()));

  const CURLcode code = curl_easy_perform(curl);
  if (t.failure) return std::unexpected(std::move(*t.failure));
  if (code != CURLE_OK) {
    // What arrived is kept: the body's failure is still the transfer's.
    if (t.body_started && !t.flush_piece()) return std::unexpected(std::move(*t.failure));
    Error error = code == CURLE_OPERATION_TIMEDOUT ? timed_out(curl, limit)
                                                   : Error(*message ? message : curl_easy_strerror(code));
    // Unread, the status stays 0: the error is still libcurl's own.
    long status = 0;
    if (code == CURLE_HTTP_RETURNED_ERROR) (void)curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return std::unexpected(
        Failure{t.body_started ? Failure::Stage::Body : Failure::Stage::Request, std::move(error), status});
  }
  if (!t.body_started && (!t.check_status() || !t.start_body())) return std::unexpected(std::move(*t.failure));
  if (!t.flush_piece()) return std::unexpected(std::move(*t.failure));
  return {};
}

}  // namespace lumaret::ai::http
