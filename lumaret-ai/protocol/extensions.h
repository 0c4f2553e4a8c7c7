// The extension catalogue as both sides of the pipe see it: the record of
// one entry, the "models" reply that carries the list, and the one list of
// this build's extensions with what each downloads by its own settings. The
// helper's catalogue (catalogue.h) fills the records; the client reads the
// reply back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumaret-ai/protocol/model_file.h"
#include "lumaret-core/result.h"

namespace lumaret::ai::extensions {

struct Extension {
  std::string name;
  std::uint32_t size_mb = 0;  // download size in MiB; the total of `progress`
  bool installed = false;
  bool removable = false;
  bool operator==(const Extension&) const = default;
};

// The "models" reply: "name:size:installed:removable" joined by ",", the
// booleans as 1 or 0.
std::string describe(const std::vector<Extension>& entries);

// The entries of a "models" reply (the text after "ok "). Error: "unexpected
// catalogue entry `{entry}`" for an entry that is not four fields with a
// size of at most 32 bits and booleans of 1 or 0.
Result<std::vector<Extension>> parse(std::string_view reply);

// An extension of this build: its name, its download size in MiB (the total
// of `progress`), whether "model-remove" accepts it, and what it downloads:
// one model file, whose part file is what `progress` watches, or one model
// package ("masks", "denoise"), which nothing watches.
struct Definition {
  std::string_view name;
  std::uint32_t size_mb = 0;
  bool removable = false;
  const ModelFile* file = nullptr;  // the built-in record; null for a package
  std::string_view package;         // a settings::kPackageNames entry; empty for a file
  // A Core ML archive ("remove-hq", "expand", "expand-text"): unpacked and
  // deleted once installed, so what stays is its model's folder.
  bool unpacked = false;
};

// The ten extensions, in the catalogue's fixed order.
std::span<const Definition> definitions();

// The named extension; null for unknown names.
const Definition* definition_of(std::string_view name);

// Whether this build's own settings hold an address and a SHA-256 digest
// for everything the named extension downloads, so that it installs without
// a manifest. False for unknown names.
bool fetchable_by_build(std::string_view name);

}  // namespace lumaret::ai::extensions
