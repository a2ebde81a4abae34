// Usage: the text that tells how to invoke the tool.
#pragma once

namespace vornix {
class TextOutput;
}

namespace vornix::tool {

void printUsage(TextOutput& out);

}  // namespace vornix::tool
