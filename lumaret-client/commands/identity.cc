/*
 * Compares unit vectors by dot product and groups them: group_people tests each pair with
 * similarity, merges the pairs that reach the threshold, then walks the faces in ascending order
 * to turn the merged sets into lists.
 */
#include "lumaret-client/commands/identity.h"

#include <numeric>

namespace lumaret::client {

double similarity(std::span<const float> a, std::span<const float> b) {
  double dot = 0;
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) dot += static_cast<double>(a[k]) * b[k];
  return dot;
}

std::vector<std::vector<std::size_t>> group_people(std::span<const float> vectors, std::size_t dims, double threshold) {
  const std::size_t count = dims == 0 ? 0 : vectors.size() / dims;
  // Union-find with each set's root at its smallest face, so the roots are
  // the first faces of their people.
  std::vector<std::size_t> parent(count);
  std::iota(parent.begin(), parent.end(), 0);
  const auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  const auto face = [&](std::size_t i) { return vectors.subspan(i * dims, dims); };
  for (std::size_t a = 0; a < count; ++a)
    for (std::size_t b = a + 1; b < count; ++b)
      if (similarity(face(a), face(b)) >= threshold) {
        const std::size_t ra = root(a), rb = root(b);
        // Hanging the larger root under the smaller keeps a root the lowest face of its set, so
        // the loop below opens a person before its other faces arrive. Links 0-2 and 1-2 end with
        // parent[2] = 0 and parent[1] = 0: one person.
        if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
      }
  std::vector<std::vector<std::size_t>> people;
  std::vector<std::size_t> person_of(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t r = root(i);
    if (r == i) {
      person_of[i] = people.size();
      people.emplace_back();
    }
    people[person_of[r]].push_back(i);
  }
  return people;
}

}  // namespace lumaret::client
