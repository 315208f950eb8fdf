// The Host: the registry of named functions, warnings, at-exit hooks and the live counts.
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "runtime/host_state.h"

namespace vondrel::runtime {

// Calls on several threads read the registry at once; `functionsMutex` guards the registered
// functions, `warningsMutex` the list and the handler. The built-in functions never change
// once the host is made.
struct Host::State {
  std::shared_mutex functionsMutex;
  std::unordered_map<std::string, HostFunction> functions;
  // The size of `functions`, read without the lock: with none registered (the common case) a
  // call takes no lock at all, which calls on many threads would otherwise contend for.
  std::atomic<size_t> registeredCount{0};
  std::unordered_map<std::string, HostFunction> builtIns;  // found when no function of the name is registered
  std::mutex warningsMutex;
  std::function<void(const Warning&)> warningHandler;
  std::vector<Warning> warnings;
};

Host::Host() : state_(std::make_unique<State>()) {
  registerBuiltIns(*this);
  state_->builtIns = std::exchange(state_->functions, {});
  state_->registeredCount.store(0, std::memory_order_release);
}

Host& Host::instance() {
  // Never destroyed: registered functions may hold objects of an embedding program that is
  // gone by the time static destructors run.
  static Host* host = new Host();
  return *host;
}

void Host::registerFunction(std::string name, HostFunction fn) {
  const std::unique_lock lock(state_->functionsMutex);
  state_->functions[std::move(name)] = std::move(fn);
  state_->registeredCount.store(state_->functions.size(), std::memory_order_release);
}

void Host::unregisterFunction(const std::string& name) {
  const std::unique_lock lock(state_->functionsMutex);
  state_->functions.erase(name);
  state_->registeredCount.store(state_->functions.size(), std::memory_order_release);
}

bool Host::hasFunction(const std::string& name) const {
  const std::shared_lock lock(state_->functionsMutex);
  return state_->functions.count(name) != 0 || state_->builtIns.count(name) != 0;
}

std::vector<ValuePtr> Host::call(const std::string& name, int nOut, std::span<const ValuePtr> inputs) {
  // A copy of a registered function: it may replace or remove itself while it runs. A built-in
  // one never changes.
  HostFunction registered;
  const HostFunction* fn = nullptr;
  if (state_->registeredCount.load(std::memory_order_acquire) != 0) {
    const std::shared_lock lock(state_->functionsMutex);
    if (const auto it = state_->functions.find(name); it != state_->functions.end()) {
      registered = it->second;
      fn = &registered;
    }
  }
  if (fn == nullptr) {
    const auto it = state_->builtIns.find(name);
    if (it == state_->builtIns.end()) throw HostError(kUndefinedFunction, "undefined function '" + name + "'");
    fn = &it->second;
  }
  std::vector<ValuePtr> results = (*fn)(nOut, inputs);
  size_t present = 0;
  while (present < results.size() && results[present]) ++present;
  if (nOut > 0 && present < static_cast<size_t>(nOut))
    throw HostError(kTooFewResults, "function '" + name + "' returned " + std::to_string(present) + " result" +
                                        (present == 1 ? "" : "s") + "; " + std::to_string(nOut) + " requested");
  return results;
}

void Host::setWarningHandler(std::function<void(const Warning&)> handler) {
  const std::lock_guard<std::mutex> lock(state_->warningsMutex);
  state_->warningHandler = std::move(handler);
}

namespace {
// The innermost capture of this thread, or null.
thread_local WarningCapture* currentCapture = nullptr;
}  // namespace

WarningCapture::WarningCapture() : outer_(currentCapture) { currentCapture = this; }

WarningCapture::~WarningCapture() { currentCapture = outer_; }

std::vector<Warning> WarningCapture::take() { return std::exchange(warnings_, {}); }

void Host::raiseWarning(Warning w) {
  if (w.row < 0) w.row = currentRow();
  if (currentCapture != nullptr) {
    currentCapture->warnings_.push_back(std::move(w));
    return;
  }
  std::function<void(const Warning&)> handler;
  {
    const std::lock_guard<std::mutex> lock(state_->warningsMutex);
    state_->warnings.push_back(w);
    handler = state_->warningHandler;
  }
  if (handler) handler(w);
}

std::vector<Warning> Host::takeWarnings() {
  const std::lock_guard<std::mutex> lock(state_->warningsMutex);
  return std::exchange(state_->warnings, {});
}

std::string Host::formatMessage(std::string_view identifier, std::span<const std::string> arguments) const {
  return catalogueMessage(identifier, arguments);
}

void Host::runAtExitHooks() {
  std::vector<AtExitHook> hooks;
  {
    const std::lock_guard<std::mutex> lock(hostState().mutex);
    hooks = std::exchange(hostState().atExitHooks, {});
  }
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}

int64_t Host::liveAllocations() const {
  HostState& state = hostState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  auto count = static_cast<int64_t>(state.allocations.size());
  for (const HostContextRecord* ctx : state.contexts) count += ctx->liveAllocations.load(std::memory_order_relaxed);
  return count;
}

int64_t Host::allocationsMade() const {
  HostState& state = hostState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  int64_t count = state.allocationsMade;
  for (const HostContextRecord* ctx : state.contexts) count += ctx->allocationsMade.load(std::memory_order_relaxed);
  return count;
}

int64_t Host::liveHandles() const {
  HostState& state = hostState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  int64_t count = static_cast<int64_t>(state.hostHandles.size()) - state.releasedHostHandles;
  for (HostContextRecord* ctx : state.contexts) {
    const std::lock_guard<std::mutex> handles(ctx->handlesMutex);
    count += static_cast<int64_t>(ctx->handles.size());
  }
  return count;
}

}  // namespace vondrel::runtime
