#include "lumaret-mcp/platform/editor_launcher.h"

namespace lumaret::mcp::platform {

std::vector<std::string> default_editor_launcher() { return {"open", "-g", "-b", "app.lumaret.mac"}; }

bool failed_launch_is_final() { return false; }

}  // namespace lumaret::mcp::platform
