// The Host: the registry of named functions, warnings, at-exit hooks and the live counts.
#include <unordered_map>
#include <utility>

#include "runtime/host_state.h"

namespace vondrel::runtime {

struct Host::State {
  std::unordered_map<std::string, HostFunction> functions;
  std::unordered_map<std::string, HostFunction> builtIns;  // found when no function of the name is registered
  std::function<void(const Warning&)> warningHandler;
  std::vector<Warning> warnings;
};

Host::Host() : state_(std::make_unique<State>()) {
  registerBuiltIns(*this);
  state_->builtIns = std::exchange(state_->functions, {});
}

Host& Host::instance() {
  // Never destroyed: registered functions may hold objects of an embedding program that is
  // gone by the time static destructors run.
  static Host* host = new Host();
  return *host;
}

void Host::registerFunction(std::string name, HostFunction fn) { state_->functions[std::move(name)] = std::move(fn); }

void Host::unregisterFunction(const std::string& name) { state_->functions.erase(name); }

bool Host::hasFunction(const std::string& name) const {
  return state_->functions.count(name) != 0 || state_->builtIns.count(name) != 0;
}

std::vector<ValuePtr> Host::call(const std::string& name, int nOut, std::span<const ValuePtr> inputs) {
  auto it = state_->functions.find(name);
  if (it == state_->functions.end()) {
    it = state_->builtIns.find(name);
    if (it == state_->builtIns.end()) throw HostError(kUndefinedFunction, "undefined function '" + name + "'");
  }
  // A copy: the function may replace or remove itself while it runs.
  HostFunction fn = it->second;
  std::vector<ValuePtr> results = fn(nOut, inputs);
  size_t present = 0;
  while (present < results.size() && results[present]) ++present;
  if (nOut > 0 && present < static_cast<size_t>(nOut))
    throw HostError(kTooFewResults, "function '" + name + "' returned " + std::to_string(present) + " result" +
                                        (present == 1 ? "" : "s") + "; " + std::to_string(nOut) + " requested");
  return results;
}

void Host::setWarningHandler(std::function<void(const Warning&)> handler) { state_->warningHandler = std::move(handler); }

void Host::raiseWarning(Warning w) {
  if (w.row < 0) w.row = currentRow();
  state_->warnings.push_back(std::move(w));
  if (state_->warningHandler) state_->warningHandler(state_->warnings.back());
}

std::vector<Warning> Host::takeWarnings() { return std::exchange(state_->warnings, {}); }

std::string Host::formatMessage(std::string_view identifier, std::span<const std::string> arguments) const {
  return catalogueMessage(identifier, arguments);
}

void Host::runAtExitHooks() {
  std::vector<AtExitHook> hooks = std::exchange(hostState().atExitHooks, {});
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}

int64_t Host::liveAllocations() const { return static_cast<int64_t>(hostState().allocations.size()); }

int64_t Host::allocationsMade() const { return hostState().allocationsMade; }

int64_t Host::liveHandles() const {
  const HostState& state = hostState();
  int64_t count = static_cast<int64_t>(state.hostHandles.size()) - state.releasedHostHandles;
  for (const HostContextRecord* ctx : state.contexts) count += static_cast<int64_t>(ctx->handles.size());
  return count;
}

}  // namespace vondrel::runtime
