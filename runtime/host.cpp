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
  // The built-ins as plain functions, for the call path: found by name without hashing a string
  // or copying a function object. "invoke" is resolved by the call path itself.
  using BuiltIn = std::vector<ValuePtr> (*)(int, std::span<const ValuePtr>);
  struct NamedBuiltIn {
    std::string name;
    BuiltIn fn;
  };
  std::vector<NamedBuiltIn> builtInList;
  BuiltIn invoke = nullptr;

  BuiltIn findBuiltIn(std::string_view name) const {
    for (const NamedBuiltIn& b : builtInList)
      if (b.name == name) return b.fn;
    return nullptr;
  }
  std::mutex warningsMutex;
  std::function<void(const Warning&)> warningHandler;
  WarningList warnings;
};

Host::Host() : state_(std::make_unique<State>()) {
  registerBuiltIns(*this);
  state_->builtIns = std::exchange(state_->functions, {});
  state_->registeredCount.store(0, std::memory_order_release);
  for (const auto& [name, fn] : state_->builtIns) {
    const State::BuiltIn* plain = fn.target<State::BuiltIn>();
    if (plain == nullptr) continue;  // a built-in that is not a plain function goes the general way
    state_->builtInList.push_back({name, *plain});
    if (name == "invoke") state_->invoke = *plain;
  }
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

bool Host::hasBuiltInFunction(const std::string& name) const { return state_->builtIns.count(name) != 0; }

// The scopes begun on one thread (made there, or used there for another thread's evaluation), in
// the order they began: the last is current. Each scope and use holds the stack it is on, so
// that one ended on another thread, or after its thread ended, takes its own entry away and
// nothing else.
struct ScopeStack {
  std::mutex mutex;  // guards `entries`
  std::vector<std::pair<const void*, const FunctionScope*>> entries;  // (who began it, the scope seen)
  // The scope of the last entry, read by the calls of this thread without the lock.
  std::atomic<const FunctionScope*> current{nullptr};

  void begin(const void* owner, const FunctionScope* scope) {
    const std::lock_guard lock(mutex);
    entries.emplace_back(owner, scope);
    current.store(scope, std::memory_order_release);
  }
  void end(const void* owner) {
    const std::lock_guard lock(mutex);
    for (size_t k = entries.size(); k-- > 0;) {
      if (entries[k].first != owner) continue;
      entries.erase(entries.begin() + static_cast<ptrdiff_t>(k));
      break;
    }
    current.store(entries.empty() ? nullptr : entries.back().second, std::memory_order_release);
  }
};

namespace {
// The scopes of this thread, made on its first scope.
thread_local std::shared_ptr<ScopeStack> threadScopes;

const std::shared_ptr<ScopeStack>& scopesOfThisThread() {
  if (!threadScopes) threadScopes = std::make_shared<ScopeStack>();
  return threadScopes;
}

// The innermost function scope current on this thread, or null.
const FunctionScope* currentScope() {
  const ScopeStack* stack = threadScopes.get();
  return stack == nullptr ? nullptr : stack->current.load(std::memory_order_acquire);
}
}  // namespace

FunctionScope::FunctionScope(std::vector<std::pair<std::string, HostFunction>> functions)
    : stack_(scopesOfThisThread()), functions_(std::move(functions)) {
  stack_->begin(this, this);
}

FunctionScope::~FunctionScope() { stack_->end(this); }

const HostFunction* FunctionScope::find(std::string_view name) const {
  for (const auto& [n, fn] : functions_)
    if (n == name) return &fn;
  return nullptr;
}

const FunctionScope* FunctionScope::current() { return currentScope(); }

FunctionScope::Use::Use(const FunctionScope* scope) : stack_(scopesOfThisThread()) { stack_->begin(this, scope); }

FunctionScope::Use::~Use() { stack_->end(this); }


namespace {

[[noreturn]] void tooFewResults(std::string_view name, size_t present, int nOut) {
  throw HostError(kTooFewResults, "function '" + std::string(name) + "' returned " + std::to_string(present) +
                                      " result" + (present == 1 ? "" : "s") + "; " + std::to_string(nOut) +
                                      " requested");
}

void checkResults(std::string_view name, const std::vector<ValuePtr>& results, int nOut) {
  size_t present = 0;
  while (present < results.size() && results[present]) ++present;
  if (nOut > 0 && present < static_cast<size_t>(nOut)) tooFewResults(name, present, nOut);
}

}  // namespace

std::vector<ValuePtr> Host::call(std::string_view name, int nOut, std::span<const ValuePtr> inputs) {
  for (;;) {
    // A function of the evaluation's own scope first: it lives as long as the scope, which
    // outlasts the call.
    if (const FunctionScope* scope = currentScope(); scope != nullptr) {
      if (const HostFunction* own = scope->find(name); own != nullptr) {
        std::vector<ValuePtr> results = (*own)(nOut, inputs);
        checkResults(name, results, nOut);
        return results;
      }
    }
    // Otherwise a copy of a registered function: it may replace or remove itself while it runs.
    // A built-in one never changes.
    if (state_->registeredCount.load(std::memory_order_acquire) != 0) {
      HostFunction registered;
      {
        const std::string key(name);
        const std::shared_lock lock(state_->functionsMutex);
        if (const auto it = state_->functions.find(key); it != state_->functions.end()) registered = it->second;
      }
      if (registered) {
        std::vector<ValuePtr> results = registered(nOut, inputs);
        checkResults(name, results, nOut);
        return results;
      }
    }
    const State::BuiltIn fn = state_->findBuiltIn(name);
    if (fn == nullptr) {
      const auto it = state_->builtIns.find(std::string(name));
      if (it == state_->builtIns.end()) throw HostError(kUndefinedFunction, "undefined function '" + std::string(name) + "'");
      std::vector<ValuePtr> results = it->second(nOut, inputs);
      checkResults(name, results, nOut);
      return results;
    }
    // "invoke" of a function named by a char array calls it in place; anything else is left to
    // "invoke" itself, which refuses it.
    if (fn == state_->invoke && !inputs.empty() && inputs[0] && inputs[0]->cls() == HostClass::Char) {
      const Value& target = *inputs[0];
      name = std::string_view(target.as<char>(), target.numel());
      inputs = inputs.subspan(1);
      continue;
    }
    std::vector<ValuePtr> results = fn(nOut, inputs);
    checkResults(name, results, nOut);
    return results;
  }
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

WarningList WarningCapture::take() {
  if (warnings_.empty()) return {};
  return std::exchange(warnings_, {});
}

void Host::raiseWarning(Warning w) {
  if (w.row < 0) w.row = currentRow();
  if (currentCapture != nullptr) {
    currentCapture->warnings_.push_back(w);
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

void Host::raiseReport(std::string_view function, std::string_view prefix, std::string_view name,
                       std::span<const ValuePtr> arguments) {
  const int64_t row = currentRow();
  if (currentCapture != nullptr) {
    currentCapture->warnings_.addReport(function, prefix, name, arguments, row);
    return;
  }
  std::function<void(const Warning&)> handler;
  Warning formed;
  {
    const std::lock_guard<std::mutex> lock(state_->warningsMutex);
    state_->warnings.addReport(function, prefix, name, arguments, row);
    handler = state_->warningHandler;
    if (handler) formed = state_->warnings[state_->warnings.size() - 1];
  }
  if (handler) handler(formed);
}

std::vector<Warning> Host::takeWarnings() { return takeWarningList().toVector(); }

WarningList Host::takeWarningList() {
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
  return static_cast<int64_t>(state.allocations.size()) + liveAllocationsInContexts();
}

int64_t Host::allocationsMade() const {
  HostState& state = hostState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  return state.allocationsMade + allocationsMadeInContexts();
}

int64_t Host::liveHandles() const {
  HostState& state = hostState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  return state.liveHostHandles - state.releasedHostHandles + liveHandlesInContexts();
}

}  // namespace vondrel::runtime
