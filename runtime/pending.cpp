// Stand-ins for the serialised-array reader and plug-in loading until they are built: each
// raises "vondrel:host:notBuilt".
#include "runtime/host_state.h"

namespace vondrel {

// Gives the reader and the plug-in operations bodies that end in a host error; the reader, having
// a context, goes through failIn so that its pending cleanups run before the throw.
HostArray hostDeserializeArray(HostContext ctx, const char* const*, size_t) {
  runtime::failIn(ctx, runtime::kNotBuilt, "hostDeserializeArray is not built yet");
}

}  // namespace vondrel

namespace vondrel::runtime {

Plugin Plugin::load(const std::string& path) { raiseError(kNotBuilt, "plug-in loading is not built yet: " + path); }
// Nothing to unload here: load throws before it makes a Plugin, so no handle_ is ever set.
Plugin::~Plugin() = default;
Plugin::Plugin(Plugin&&) noexcept = default;
Plugin& Plugin::operator=(Plugin&&) noexcept = default;
std::vector<ValuePtr> Plugin::call(int, std::span<const ValuePtr>) const { raiseError(kNotBuilt, "Plugin::call is not built yet"); }
ValuePtr Plugin::buildProperties() const { raiseError(kNotBuilt, "Plugin::buildProperties is not built yet"); }
// Reports the entry as absent instead of raising, so callers must test for null.
void* Plugin::entry(const char*) const { return nullptr; }
std::string defaultPluginPath() { raiseError(kNotBuilt, "defaultPluginPath is not built yet"); }

}  // namespace vondrel::runtime
