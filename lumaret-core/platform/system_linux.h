// Linux pieces that other Linux backends share, and the part that reads the
// system's own files with the place it reads them from as a parameter, so
// that tests can lay out others.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

namespace lumaret::core::platform {

// The processors this process may run on, in ascending order; empty when the
// system does not say.
std::vector<int> allowed_cpus();

// The physical cores among the processors `cpus`: processors whose
// `{root}/cpu{N}/topology/thread_siblings_list` read alike share one core; a
// processor without that file counts as a core of its own. 0 for none.
unsigned cores_among(std::span<const int> cpus, const std::filesystem::path& root);

}  // namespace lumaret::core::platform
