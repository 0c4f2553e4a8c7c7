#include "lumaret-ai/http.h"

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

#include "lumaret-core/platform/system.h"
#include "lumaret-core/shared_library.h"

namespace lumaret::ai::http {
namespace {

// libcurl is opened at the first download rather than at start: its tree
// of libraries (TLS, Kerberos, LDAP, SSH and more) costs every helper about
// 4 MiB of resident memory and start-up time, and most never download.
struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
};

// What adding the manifest's CA calls, found among libcurl's own libraries:
// the store to add to is one that libcurl's OpenSSL made.
struct Tls {
  decltype(&BIO_new_file) bio_new_file;
  decltype(&BIO_free) bio_free;
  decltype(&PEM_read_bio_X509) pem_read_bio_x509;
  decltype(&X509_free) x509_free;
  decltype(&ERR_clear_error) err_clear_error;
  decltype(&X509_STORE_add_cert) x509_store_add_cert;
  decltype(&SSL_CTX_get_cert_store) ssl_ctx_get_cert_store;
};

Result<Curl> load_curl() {
  auto api = core::SharedLibrary::load<Curl>(core::platform::curl_library(), [](auto& library, Curl& curl) {
    library.bind(curl.global_init, "curl_global_init")
        .bind(curl.easy_init, "curl_easy_init")
        .bind(curl.easy_setopt, "curl_easy_setopt")
        .bind(curl.easy_perform, "curl_easy_perform")
        .bind(curl.easy_getinfo, "curl_easy_getinfo")
        .bind(curl.easy_cleanup, "curl_easy_cleanup")
        .bind(curl.easy_strerror, "curl_easy_strerror");
  });
  if (!api) return api;
  // Not thread-safe in older libcurl: done once, before the first handle.
  if (api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return fail("{} failed to start", core::platform::curl_library());
  return api;
}

Result<const Curl*> curl() {
  static const Result<Curl> loaded = load_curl();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

// Only transfers with an extra CA need it, after libcurl is loaded: the
// functions are looked up through libcurl, so they are its OpenSSL's.
Result<const Tls*> tls() {
  return core::SharedLibrary::load_once<Tls>(core::platform::curl_library(), [](auto& library, Tls& tls) {
    library.bind(tls.bio_new_file, "BIO_new_file")
        .bind(tls.bio_free, "BIO_free")
        .bind(tls.pem_read_bio_x509, "PEM_read_bio_X509")
        .bind(tls.x509_free, "X509_free")
        .bind(tls.err_clear_error, "ERR_clear_error")
        .bind(tls.x509_store_add_cert, "X509_STORE_add_cert")
        .bind(tls.ssl_ctx_get_cert_store, "SSL_CTX_get_cert_store");
  });
}

using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Result<std::vector<Cert>> read_certificates(const Tls& tls, const std::filesystem::path& path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(tls.bio_new_file(path.c_str(), "r"), tls.bio_free);
  if (!bio) {
    tls.err_clear_error();
    return fail("CA file {}: {}", path.string(), errno_error().message());
  }
  std::vector<Cert> certs;
  while (X509* cert = tls.pem_read_bio_x509(bio.get(), nullptr, nullptr, nullptr))
    certs.emplace_back(cert, tls.x509_free);
  // The loop ends on the end of the file, which OpenSSL records as an error.
  tls.err_clear_error();
  if (certs.empty()) return fail("CA file {}: no PEM certificate in it", path.string());
  return certs;
}

struct Transfer {
  const Curl& api;
  const Tls* tls;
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
    api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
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
    long code = 0;
    t.api.easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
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

// Adds the manifest's CA to the store libcurl has already filled from the
// system's, so both are trusted.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  X509_STORE* store = t.tls->ssl_ctx_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const auto& cert : t.extra_certs) t.tls->x509_store_add_cert(store, cert.get());
  t.tls->err_clear_error();  // a certificate already in the store is no fault
  return CURLE_OK;
}

}  // namespace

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
  auto loaded = http::curl();
  if (!loaded) return request_failure(std::move(loaded.error()).context("cannot create an HTTP client"));
  const Curl& api = **loaded;
  std::unique_ptr<CURL, void (*)(CURL*)> handle(api.easy_init(), api.easy_cleanup);
  if (!handle) return request_failure(Error("cannot create an HTTP client"));
  CURL* curl = handle.get();

  if (options.piece_size == 0) return request_failure(Error("piece size must be positive"));
  Transfer t{api, nullptr, curl, options, sink, {}, {}, false, std::nullopt};
  t.piece.reserve(options.piece_size);
  if (!options.ca_file.empty()) {
    auto functions = tls();
    if (!functions) return request_failure(std::move(functions.error()).context("cannot add the CA file"));
    t.tls = *functions;
    auto certs = read_certificates(**functions, options.ca_file);
    if (!certs) return request_failure(std::move(certs.error()));
    t.extra_certs = std::move(*certs);
  }

  char message[CURL_ERROR_SIZE] = "";
  const std::string proxy = proxy_from_env();
  api.easy_setopt(curl, CURLOPT_URL, url.c_str());
  api.easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
  api.easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  api.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  api.easy_setopt(curl, CURLOPT_USERAGENT, "lumaret-ai-helper");
  // Always set, so that libcurl's own reading of the environment (which
  // skips HTTP_PROXY for https) never applies; "" means no proxy.
  api.easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  api.easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  api.easy_setopt(curl, CURLOPT_BUFFERSIZE,
                   static_cast<long>(std::clamp<std::size_t>(options.piece_size, 16 << 10, 512 << 10)));
  api.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  api.easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  api.easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  if (!t.extra_certs.empty()) {
    api.easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    api.easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &t);
    // A cached store would carry the extra CA over to later transfers.
    api.easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  }

  const CURLcode code = api.easy_perform(curl);
  if (t.failure) return std::unexpected(std::move(*t.failure));
  if (code != CURLE_OK) {
    Error error(*message ? message : api.easy_strerror(code));
    long status = 0;
    if (code == CURLE_HTTP_RETURNED_ERROR) api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return std::unexpected(
        Failure{t.body_started ? Failure::Stage::Body : Failure::Stage::Request, std::move(error), status});
  }
  if (!t.body_started && (!t.check_status() || !t.start_body())) return std::unexpected(std::move(*t.failure));
  if (!t.flush_piece()) return std::unexpected(std::move(*t.failure));
  return {};
}

}  // namespace lumaret::ai::http
