#include "lumaret-ai/requests/commands.h"

#include <vector>

#include "lumaret-ai/requests/catalogue.h"
#include "lumaret-ai/requests/denoise.h"
#include "lumaret-ai/requests/depth.h"
#include "lumaret-ai/requests/expand.h"
#include "lumaret-ai/requests/faces.h"
#include "lumaret-ai/requests/masks.h"
#include "lumaret-ai/requests/parts.h"
#include "lumaret-ai/requests/removal.h"

namespace lumaret::ai {

std::span<const Command> commands() {
  // Joined on first use and kept: requests point into it.
  static const std::vector<Command> table = [] {
    std::vector<Command> rows;
    for (const auto feature : {catalogue_commands(), masks_commands(), removal_commands(), parts_commands(),
                               depth_commands(), faces_commands(), denoise_commands(), expand_commands()})
      rows.insert(rows.end(), feature.begin(), feature.end());
    return rows;
  }();
  return table;
}

}  // namespace lumaret::ai
