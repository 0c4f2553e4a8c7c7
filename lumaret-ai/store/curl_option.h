// Setting a libcurl option so that a refusal is seen. A libcurl older than
// the headers, or built without a feature, answers an option it does not
// take with an error code and goes on without it: for https-only or an
// extra certificate authority that would be a transfer less safe than asked.
#pragma once

#include <curl/curl.h>

#include "lumaret-core/result.h"

namespace lumaret::ai::http {

// Sets `option` of `curl` to `value`. Fails with "cannot set {name}:
// {libcurl's text}", where `name` is the option's name as the caller
// spells it ("CURLOPT_PROTOCOLS_STR").
template <class Value>
Status set_option(CURL* curl, CURLoption option, const char* name, Value value) {
  if (const CURLcode code = curl_easy_setopt(curl, option, value); code != CURLE_OK)
    return fail("cannot set {}: {}", name, curl_easy_strerror(code));
  return {};
}

}  // namespace lumaret::ai::http
