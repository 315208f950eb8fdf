// The host's named functions as the embedding program gives them: one function's signature, and
// the scope that gives an evaluation functions of its own.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/value_ptr.h"

namespace vondrel::runtime {

// A named host function: receives the inputs and the number of results asked for, returns at
// least that many values (the first is returned even when none was asked for, if present).
// It may throw HostError (or raiseError) to fail the call.
using HostFunction = std::function<std::vector<ValuePtr>(int nOut, std::span<const ValuePtr> inputs)>;

// The named functions of one evaluation. While one is current on a thread, a call by name made
// on that thread looks in it first, then among the registered functions and the built-ins. Two
// evaluations on two threads may so each have a function of the same name, and neither touches
// the registry or waits for the other. Scopes nest on a thread: the latest begun that has not
// ended is current, and the functions of the others are not seen meanwhile (each evaluation
// sees its own).
struct ScopeStack;

class FunctionScope {
 public:
  explicit FunctionScope(std::vector<std::pair<std::string, HostFunction>> functions);
  // Ends the scope wherever it is among this thread's scopes: scopes may end in any order, and
  // on any thread, each taking only itself away.
  ~FunctionScope();
  FunctionScope(const FunctionScope&) = delete;
  FunctionScope& operator=(const FunctionScope&) = delete;

  // The function of that name in this scope, or null.
  const HostFunction* find(std::string_view name) const;
  // The scope current on this thread, or null.
  static const FunctionScope* current();

  // Makes a scope (or none, for null) current on this thread for its lifetime: a thread that
  // evaluates rows for an evaluation started on another one sees that evaluation's functions.
  class Use {
   public:
    explicit Use(const FunctionScope* scope);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    std::shared_ptr<ScopeStack> stack_;
  };

 private:
  std::shared_ptr<ScopeStack> stack_;  // the scopes of the thread that made this one
  std::vector<std::pair<std::string, HostFunction>> functions_;
};

}  // namespace vondrel::runtime
