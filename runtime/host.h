// The host: the registry of named functions, the message catalogue, warnings (and the capture
// that gives an evaluation its own) and at-exit hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/functions.h"
#include "runtime/value_ptr.h"
#include "runtime/warning_list.h"

namespace vondrel::runtime {

// The host: the registry of named functions, the message catalogue, warnings and at-exit hooks.
// One per process.
class Host {
 public:
  static Host& instance();

  // Registers (or replaces) a named function; "invoke", "transpose", "message", "warning",
  // "throwWarning", "throwError" and "sprintf" are built in. A registered function shadows a
  // built-in of the same name; unregistering it brings the built-in back.
  void registerFunction(std::string name, HostFunction fn);
  void unregisterFunction(const std::string& name);
  bool hasFunction(const std::string& name) const;
  // True for the names of the built-in functions above, registered over or not.
  bool hasBuiltInFunction(const std::string& name) const;
  // Calls a named function as hostCall does: the current FunctionScope's function of that name,
  // else the registered one, else the built-in; an unknown name raises
  // "vondrel:host:undefinedFunction".
  std::vector<ValuePtr> call(std::string_view name, int nOut, std::span<const ValuePtr> inputs);

  // Warnings raised by "warning" and "throwWarning" go to the innermost WarningCapture of the
  // raising thread; without one, to the handler (set by the embedding program; none by default)
  // and to the host's list.
  void setWarningHandler(std::function<void(const Warning&)> handler);
  void raiseWarning(Warning w);
  // A warning whose message the catalogue forms when it is read (WarningList::addReport), in the
  // row this thread announced last.
  void raiseReport(std::string_view function, std::string_view prefix, std::string_view name,
                   std::span<const ValuePtr> arguments);
  std::vector<Warning> takeWarnings();  // the host's list since the last take
  WarningList takeWarningList();        // the same, messages not formed

  // Forms a message from the catalogue: identifier plus arguments as text.
  std::string formatMessage(std::string_view identifier, std::span<const std::string> arguments) const;

  // Runs the at-exit hooks registered with hostAtExit (each once), as at shutdown.
  void runAtExitHooks();

  // Module allocations (hostAlloc, hostAllocZeroed) not yet freed or handed to a host value.
  int64_t liveAllocations() const;
  // Host array handles that are alive in any context.
  int64_t liveHandles() const;
  // Module allocations made since the process started (freed or not).
  int64_t allocationsMade() const;

 private:
  Host();
  struct State;
  std::unique_ptr<State> state_;
};

// While one lives, the warnings raised on its thread are collected by it instead of the host's
// list (and its handler): an evaluation's own warnings, in order, apart from those of
// evaluations on other threads. Captures nest; the innermost collects.
class WarningCapture {
 public:
  WarningCapture();
  ~WarningCapture();
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;
  // The warnings collected so far, which it forgets.
  WarningList take();
  bool empty() const { return warnings_.empty(); }

 private:
  friend class Host;
  WarningCapture* outer_;
  WarningList warnings_;
};

}  // namespace vondrel::runtime
