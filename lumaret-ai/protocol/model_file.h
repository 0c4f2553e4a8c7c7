// The descriptor of one downloadable model file, at the bottom of the model
// store: the built-in records, the manifest and the downloader all speak it.
#pragma once

#include <string>
#include <string_view>

namespace lumaret::ai {

// A downloadable file. Empty `url` or `sha256` means the setting is not known
// in this build (it can come from the model manifest); such a file is never
// installed. Empty `fallback_url` means none.
struct ModelFile {
  std::string_view name;
  std::string url;
  std::string sha256;
  std::string fallback_url;
  // The settings this build lacks for the file, in words that follow "this
  // build lacks" ("a SHA-256 digest and the address of the vendor model
  // update server"); empty when complete.
  std::string missing;
};

}  // namespace lumaret::ai
