// For systems without an editor application: nothing to start.
#include "lumaret-mcp/platform/editor_launcher.h"

namespace lumaret::mcp::platform {

std::vector<std::string> default_editor_launcher() { return {}; }

bool failed_launch_is_final() { return true; }

}  // namespace lumaret::mcp::platform
