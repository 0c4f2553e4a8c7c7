// Where the model files come from: the hosts that serve them, and what this
// build knows of each file's address and digest. A host or digest that is not
// known here stays empty; LUMARET_MODEL_MANIFEST can supply it (manifest.h),
// and until then ensure_model refuses the file rather than install it
// unverified.
#pragma once

#include <string_view>

namespace lumaret::ai::settings {

// Base address of the public code-hosting service (no final slash).
inline constexpr std::string_view kCodeHost = "https://github.com";
// Base address of the public model hub.
inline constexpr std::string_view kModelHub = "https://huggingface.co";
// Base address of our own model update server, "https://host"; set by a release.
inline constexpr std::string_view kVendorUpdates = "";
// Our publishing account on the model hub; set by a release.
inline constexpr std::string_view kHubAccount = "";

}  // namespace lumaret::ai::settings
