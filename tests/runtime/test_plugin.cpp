// Loading module files: what the loader refuses, the default module's place, and the at-exit
// hooks run when a module is unloaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/support/module_test.h"

namespace vondrel::testing {
namespace {

using runtime::Host;
using runtime::Plugin;
using runtime::ValuePtr;

// Everything before the last slash, without the slash itself, so callers add "/name.qeb" to reach
// a file beside the runtime.
std::string libraryDirectory() {
  const std::string path = runtime::defaultPluginPath();
  return path.substr(0, path.rfind('/'));
}

TEST(PluginTest, TheDefaultModuleSitsBesideTheRuntimeAndLoads) {
  const std::string path = runtime::defaultPluginPath();
  EXPECT_EQ(path.substr(path.size() - std::string("/vondrel.qeb").size()), "/vondrel.qeb");
  // A successful load is only half of the check: the seven names below must also resolve, while a
  // name outside them gives null and no error.
  const Plugin plugin = Plugin::load(path);
  EXPECT_EQ(plugin.path(), path);
  for (const char* entry : {"qebFunction", "qebfilerequiredapiversion", "zelkoQebFcnProperties", "vondrel",
                            "vondrel_initialize", "vondrel_terminate", "vondrel_atexit"}) {
    EXPECT_NE(plugin.entry(entry), nullptr) << entry;
  }
  EXPECT_EQ(plugin.entry("gatewayCall"), nullptr);
}

TEST(PluginTest, RefusesFilesThatAreNotModulesOfThisHost) {
  const std::string dir = libraryDirectory();
  const struct {
    const char* what;
    std::string path;
    const char* says;
  } cases[] = {
      {"no such file", dir + "/no_such_module.qeb", "no_such_module.qeb"},
      {"a library without the entries", dir + "/libvondrel_runtime.so", "qebFunction"},
      {"a module without the build properties", dir + "/stand_in_without_properties.qeb", "zelkoQebFcnProperties"},
      {"a module for another host release", dir + "/stand_in_other_release.qeb", "release"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The four causes share one identifier, so the text has to tell them apart: it must hold the
    // path as given and the entry or word that explains the refusal.
    const std::string message = expectHostError([&] { (void)Plugin::load(c.path); }, "vondrel:host:badPlugin");
    EXPECT_NE(message.find(c.path), std::string::npos) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
}

TEST(PluginTest, UnloadingRunsTheAtExitHooksTheModuleRegistered) {
  // Declared outside the inner block because unloading calls "atExitProbe": the function must
  // still be registered when standIn is destroyed at the closing brace.
  HostFunctions functions;
  functions.returning("atExitProbe", {});
  {
    const Plugin standIn = Plugin::load(libraryDirectory() + "/stand_in.qeb");
    const std::vector<ValuePtr> results = standIn.call(1, {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->number(), 1.0);
    // The call has registered the hook by now, yet the count stays 0 until the plugin leaves its
    // block.
    EXPECT_EQ(functions.count("atExitProbe"), 0);
  }
  EXPECT_EQ(functions.count("atExitProbe"), 1);
  // The hook ran once and was forgotten: nothing is left to call into the unloaded file.
  Host::instance().runAtExitHooks();
  EXPECT_EQ(functions.count("atExitProbe"), 1);
}

TEST(PluginTest, AMovedPluginUnloadsOnce) {
  HostFunctions functions;
  functions.returning("atExitProbe", {});
  {
    // The call before the move registers the hook, and the call through second registers it again.
    // The single run expected at the end shows that neither the repeat nor the moved-from object
    // causes another.
    Plugin first = Plugin::load(libraryDirectory() + "/stand_in.qeb");
    (void)first.call(0, {});
    Plugin second = std::move(first);
    EXPECT_EQ(second.call(1, {}).size(), 1u);
  }
  EXPECT_EQ(functions.count("atExitProbe"), 1);
}

}  // namespace
}  // namespace vondrel::testing
