// Loading module files and calling their entries: the checks a module must pass to be loaded,
// the gateway call with host-owned argument handles, the build properties, the at-exit hooks
// run when a module is unloaded (or the process ends with one loaded), and the default
// module's place relative to this library.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "boundary/host_runtime.h"
#include "runtime/host_state.h"

namespace vondrel::runtime {

namespace {

constexpr const char* kBadPlugin = "vondrel:host:badPlugin";
// The file name of the module, and the folder beside the runtime library that holds it in an
// installed tree (<libdir>/vondrel/vondrel.qeb); a build tree and the Python package keep it
// beside the library itself.
constexpr const char* kModuleFileName = "vondrel.qeb";
constexpr const char* kModuleFolder = "vondrel/";

// Every entry a module file must export; the prepared call's entries are used where it has them.
constexpr const char* kRequiredEntries[] = {"qebFunction",        "qebfilerequiredapiversion", "zelkoQebFcnProperties",
                                            "vondrel",            "vondrel_initialize",        "vondrel_terminate",
                                            "vondrel_atexit"};

// Module files loaded and not yet unloaded; when the process ends with any, their at-exit hooks
// still run while their code is mapped.
int loadedModules = 0;

void runHooksAtShutdown() {
  if (loadedModules > 0) Host::instance().runAtExitHooks();
}

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(v));
  return text;
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  raiseError(kBadPlugin, "module file '" + path + "' " + why);
}

// Closes a handle whose file was refused; nothing of it ever ran.
struct OpenedFile {
  void* handle;
  ~OpenedFile() {
    if (handle != nullptr) dlclose(handle);
  }
};

// Frees the host-owned handles of one call when the call is over, however it ended.
struct CallHandles {
  std::vector<HostArray> handles;
  ~CallHandles() {
    for (HostArray h : handles) releaseHostHandle(h);
  }
};

// Runs one call of the module on this thread. A call that ends in an error leaves its context in
// the module's slot: the contexts this thread created since the call began are destroyed, and the
// error gets the row the module announced last.
template <class F>
void inOwnContext(F&& call) {
  const uint64_t mark = contextMark();
  resetCurrentRow();
  try {
    call();
  } catch (HostError& error) {
    destroyContextsSince(mark);
    if (error.row() < 0) error.setRow(currentRow());
    resetCurrentRow();
    throw;
  } catch (...) {
    destroyContextsSince(mark);
    resetCurrentRow();
    throw;
  }
  resetCurrentRow();
}

}  // namespace

Plugin Plugin::load(const std::string& path) {
  dlerror();
  OpenedFile file{dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)};
  if (file.handle == nullptr) {
    const char* why = dlerror();
    refuse(path, std::string("cannot be loaded: ") + (why != nullptr ? why : "unknown reason"));
  }
  for (const char* name : kRequiredEntries) {
    if (dlsym(file.handle, name) == nullptr) refuse(path, std::string("does not export the entry ") + name);
  }
  uint32_t release = 0;
  uint32_t required = 0;
  reinterpret_cast<VersionEntry>(dlsym(file.handle, "qebfilerequiredapiversion"))(&release, &required);
  if (release != kHostReleaseCode) {
    refuse(path, "was built for host release " + hex(release) + "; this host is release " + hex(kHostReleaseCode));
  }
  if (required != kRequiredApiVersion) {
    refuse(path, "requires interface version " + hex(required) + "; this host offers " + hex(kRequiredApiVersion));
  }
  static const bool shutdownHookSet = [] {
    // The host is made first, so that it outlives the hook run at exit.
    (void)Host::instance();
    return std::atexit(&runHooksAtShutdown) == 0;
  }();
  (void)shutdownHookSet;
  Plugin plugin;
  plugin.path_ = path;
  plugin.core_ = reinterpret_cast<CoreEntry>(dlsym(file.handle, "vondrel"));
  plugin.initialize_ = reinterpret_cast<LifecycleEntry>(dlsym(file.handle, "vondrel_initialize"));
  plugin.terminate_ = reinterpret_cast<LifecycleEntry>(dlsym(file.handle, "vondrel_terminate"));
  plugin.prepare_ = reinterpret_cast<PrepareEntry>(dlsym(file.handle, "vondrel_prepare"));
  plugin.runPrepared_ = reinterpret_cast<RunPreparedEntry>(dlsym(file.handle, "vondrel_run_prepared"));
  plugin.releasePrepared_ = reinterpret_cast<ReleasePreparedEntry>(dlsym(file.handle, "vondrel_release_prepared"));
  plugin.handle_ = std::exchange(file.handle, nullptr);
  ++loadedModules;
  return plugin;
}

Plugin::~Plugin() {
  if (handle_ == nullptr) return;
  // The hooks point into the file; they run, and are forgotten, while it is still mapped.
  Host::instance().runAtExitHooks();
  --loadedModules;
  dlclose(handle_);
}

Plugin::Plugin(Plugin&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      core_(std::exchange(other.core_, nullptr)),
      initialize_(std::exchange(other.initialize_, nullptr)),
      terminate_(std::exchange(other.terminate_, nullptr)),
      prepare_(std::exchange(other.prepare_, nullptr)),
      runPrepared_(std::exchange(other.runPrepared_, nullptr)),
      releasePrepared_(std::exchange(other.releasePrepared_, nullptr)) {}

Plugin& Plugin::operator=(Plugin&& other) noexcept {
  if (this != &other) {
    Plugin old(std::move(*this));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
    core_ = std::exchange(other.core_, nullptr);
    initialize_ = std::exchange(other.initialize_, nullptr);
    terminate_ = std::exchange(other.terminate_, nullptr);
    prepare_ = std::exchange(other.prepare_, nullptr);
    runPrepared_ = std::exchange(other.runPrepared_, nullptr);
    releasePrepared_ = std::exchange(other.releasePrepared_, nullptr);
  }
  return *this;
}

void* Plugin::entry(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

std::vector<ValuePtr> Plugin::call(int nOut, std::span<const ValuePtr> arguments) const {
  const auto gateway = reinterpret_cast<GatewayEntry>(entry("qebFunction"));
  if (gateway == nullptr) raiseError(kBadPlugin, "no module file is loaded");
  CallHandles args;
  for (size_t k = 0; k < arguments.size(); ++k) {
    if (arguments[k] == nullptr) {
      raiseError(kBadArgument, "argument " + std::to_string(k + 1) + " of the call holds no value");
    }
    args.handles.push_back(newHandle(nullptr, arguments[k]));
  }
  // The module fills max(nOut, 1) result slots.
  CallHandles results{std::vector<HostArray>(static_cast<size_t>(std::max(nOut, 1)), nullptr)};
  inOwnContext([&] {
    gateway(nOut, results.handles.data(), static_cast<int32_t>(args.handles.size()), args.handles.data());
  });
  std::vector<ValuePtr> values;
  for (HostArray h : results.handles) {
    if (h != nullptr) values.push_back(handleValue(nullptr, h));
  }
  return values;
}

void Plugin::callCore(const CoreArguments& a, const std::function<void()>& consume) const {
  if (core_ == nullptr) raiseError(kBadPlugin, "no module file is loaded");
  inOwnContext([&] {
    initialize_();
    core_(a.inputs, a.fis, a.diagnostics, a.numSamples, a.results[0], a.results[1], a.results[2], a.results[3],
          a.results[4], a.results[5]);
    consume();
    terminate_();
  });
}

CorePreparedCall* Plugin::prepareCore(const CoreArguments& a, int32_t numColumns) const {
  if (core_ == nullptr) raiseError(kBadPlugin, "no module file is loaded");
  CorePreparedCall* prepared = nullptr;
  if (prepare_ == nullptr || runPrepared_ == nullptr || releasePrepared_ == nullptr) return prepared;
  inOwnContext([&] {
    initialize_();
    prepared = prepare_(a.fis, a.diagnostics, a.numSamples, numColumns);
    terminate_();
  });
  return prepared;
}

void Plugin::runPrepared(CorePreparedCall* call, const CoreBlock& block, CallbackRef consume) const {
  if (runPrepared_ == nullptr) raiseError(kBadPlugin, "no module file is loaded");
  inOwnContext([&] {
    initialize_();
    runPrepared_(call, &block);
    consume();
    terminate_();
  });
}

void Plugin::releasePrepared(CorePreparedCall* call) const {
  if (call == nullptr || releasePrepared_ == nullptr) return;
  inOwnContext([&] {
    initialize_();
    releasePrepared_(call);
    terminate_();
  });
}

void initCoreResult(SingleArray& result, int32_t* size, int32_t dimCount) {
  size[0] = 0;
  if (dimCount > 1) size[1] = 0;
  result = SingleArray{nullptr, size, 0, dimCount, true};
}

void freeCoreResult(SingleArray& result) {
  if (result.ownsData && result.data != nullptr) hostFree(currentThreadContext(), result.data);
  result.data = nullptr;
  result.capacity = 0;
  result.ownsData = true;
}

ValuePtr Plugin::buildProperties() const {
  const auto properties = reinterpret_cast<PropertiesEntry>(entry("zelkoQebFcnProperties"));
  if (properties == nullptr) raiseError(kBadPlugin, "no module file is loaded");
  const CallHandles result{{properties()}};
  return handleValue(nullptr, result.handles[0]);
}

std::string defaultPluginPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&defaultPluginPath), &info) == 0 || info.dli_fname == nullptr) {
    raiseError(kBadPlugin, "the runtime library cannot find its own file");
  }
  const std::string self = info.dli_fname;
  const size_t slash = self.rfind('/');
  const std::string folder = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/";
  const std::string beside = folder + kModuleFileName;
  if (access(beside.c_str(), F_OK) == 0) return beside;
  const std::string installed = folder + kModuleFolder + kModuleFileName;
  // When neither exists, the error of loading names the file beside the library.
  return access(installed.c_str(), F_OK) == 0 ? installed : beside;
}

}  // namespace vondrel::runtime
