// The host's checks of values against a class, a size rule and field names, with messages that
// name the value by its path (or, for the result of a function called by name, the function and
// its role) and say what was expected and what was found.
#include <algorithm>
#include <array>
#include <cstring>

#include "runtime/call_origin.h"
#include "runtime/host_state.h"

namespace vondrel {

using namespace vondrel::runtime;

namespace {

// Paths deeper than this are cut (a guard against a parent chain that loops).
constexpr int kMaxPathDepth = 64;

// "fis.input.mf.params": the names from the root, joined by dots.
std::string pathText(const ArgumentPath* path) {
  std::vector<const char*> names;
  for (const ArgumentPath* p = path; p != nullptr && names.size() < kMaxPathDepth; p = p->parent)
    if (p->name != nullptr) names.push_back(p->name);
  if (names.empty()) return "value";
  std::string text;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!text.empty()) text += '.';
    text += *it;
  }
  return text;
}

// A size rule: nDims extents, each fixed at its bound or variable up to it (-1: unbounded).
// nDims 0 is a scalar. `variable` null means every extent is fixed.
struct SizeRule {
  int32_t nDims;
  const int32_t* bounds;
  const bool* variable;
  bool isVariable(int32_t k) const { return bounds[k] < 0 || (variable != nullptr && variable[k]); }
};

// "1x2", "1xn", "1x(up to 5)": the extents a rule accepts.
std::string ruleText(const SizeRule& rule) {
  if (rule.nDims == 0) return "1x1";
  std::string text;
  for (int32_t k = 0; k < rule.nDims; ++k) {
    if (k > 0) text += 'x';
    if (!rule.isVariable(k)) {
      text += std::to_string(rule.bounds[k]);
    } else if (rule.bounds[k] < 0) {
      text += 'n';
    } else {
      text += "(up to " + std::to_string(rule.bounds[k]) + ")";
    }
  }
  if (rule.nDims == 1) text += " vector";
  return text;
}

std::string withArticle(const std::string& text) { return (text[0] == 'n' ? "an " : "a ") + text; }

// The value's extents under the rule (nDims of them, or none for a scalar) when it passes.
// A 0x0 value passes a two-extent rule that fixes one extent at 1 and lets the other vary, as
// the empty row (or column) it stands for.
bool matchSize(const Value& value, const SizeRule& rule, Extents& actual) {
  const Extents& dims = value.dims();
  if (rule.nDims == 0) {
    actual.assign(nullptr, 0);
    return dims.size() == 2 && dims[0] == 1 && dims[1] == 1;
  }
  if (rule.nDims == 1) {
    const auto nonUnit = std::count_if(dims.begin(), dims.end(), [](int32_t d) { return d != 1; });
    const bool empty2d = dims.size() == 2 && dims[0] == 0 && dims[1] == 0;
    if (nonUnit > 1 && !empty2d) return false;
    const int32_t count[1] = {static_cast<int32_t>(value.numel())};
    actual.assign(count, 1);
  } else {
    if (dims.size() > static_cast<size_t>(rule.nDims)) return false;
    actual = dims;
    while (actual.size() < static_cast<size_t>(rule.nDims)) actual.push_back(1);
    if (rule.nDims == 2 && dims[0] == 0 && dims[1] == 0) {
      for (int32_t k = 0; k < 2; ++k)
        if (!rule.isVariable(k) && rule.bounds[k] == 1 && rule.isVariable(1 - k)) actual.set(static_cast<size_t>(k), 1);
    }
  }
  for (int32_t k = 0; k < rule.nDims; ++k) {
    const int32_t d = actual[static_cast<size_t>(k)];
    if (rule.isVariable(k) ? (rule.bounds[k] >= 0 && d > rule.bounds[k]) : d != rule.bounds[k]) return false;
  }
  return true;
}

// The last function run through "invoke" outside any context, on this thread; calls in a
// context keep theirs in the context's record.
thread_local InvokedFunction invokedOutsideContexts;

InvokedFunction& lastInvoked(HostContext ctx) { return ctx != nullptr ? ctx->invoked : invokedOutsideContexts; }

// The role in the system of the function that a call site of the module runs by name, or null
// for a site whose result is not a membership degree or a method's.
const char* roleAt(const CallSite* site) {
  struct Role {
    const char* function;
    int32_t line;
    const char* role;
  };
  static constexpr Role kRoles[] = {
      {"evaluateCommonMembershipFcn", 59, "user membership function"},
      {"evaluateAndMethod", 39, "and method"},
      {"evaluateOrMethod", 41, "or method"},
      {"vondrel", 323, "implication method"},
      {"vondrel", 371, "aggregation method"},
      {"vondrel", 394, "defuzzification method"},  // Mamdani
      {"vondrel", 458, "defuzzification method"},  // Sugeno
  };
  if (site == nullptr || site->functionName == nullptr) return nullptr;
  for (const Role& r : kRoles)
    if (site->line == r.line && std::strcmp(site->functionName, r.function) == 0) return r.role;
  return nullptr;
}

// What a failed check of a function's result says: `user membership function "mybell"`, and
// whether the value checked is the transpose of what the function returned.
struct ResultOrigin {
  std::string function;
  bool transposed = false;
  HostClass resultClass = HostClass::Double;  // of the function's result, before its conversion
};

// The origin of the value under check when it is the converted result of the last function
// this thread ran through "invoke" in the context, from a site with a role; false otherwise.
bool resultOrigin(HostContext ctx, const ArgumentPath* path, ResultOrigin& origin) {
  if (path == nullptr || path->parent != nullptr || path->name == nullptr) return false;
  const bool invoked = std::strcmp(path->name, "invoke") == 0;
  if (!invoked && std::strcmp(path->name, "transpose") != 0) return false;
  const InvokedFunction& last = lastInvoked(ctx);
  const char* role = roleAt(last.site);
  if (role == nullptr) return false;
  origin.function = std::string(role) + " \"" + last.function + "\"";
  origin.transposed = !invoked;
  origin.resultClass = last.resultClass;
  return true;
}

// A failed check of a function's result, in the function's terms: the extents it returned (the
// transpose's, swapped back) and those it is expected to return.
[[noreturn]] void refuseResult(const ResultOrigin& origin, const char* identifier, const Value& v, HostClass cls,
                               const SizeRule& rule) {
  std::vector<int32_t> dims = v.dims().vector();
  std::array<int32_t, 2> bounds{};
  std::array<bool, 2> variable{};
  SizeRule expected = rule;
  if (origin.transposed && rule.nDims == 2 && dims.size() == 2) {
    std::swap(dims[0], dims[1]);
    for (int32_t k = 0; k < 2; ++k) {
      bounds[static_cast<size_t>(k)] = rule.bounds[1 - k];
      variable[static_cast<size_t>(k)] = rule.isVariable(1 - k);
    }
    expected = SizeRule{2, bounds.data(), variable.data()};
  }
  // The class is named when it is not a number's: a text converts to its character codes.
  const HostClass returned = origin.resultClass;
  const std::string kind = returned == HostClass::Char || returned == HostClass::Logical
                               ? " " + std::string(className(returned)) + " array"
                               : " array";
  std::string message = origin.function + " returned ";
  if (v.isComplex()) {
    message += "a complex" + kind + "; expected real numbers";
  } else if (v.cls() != cls) {
    message += "a " + dimsText(dims) + " " + std::string(className(v.cls())) + " array; expected " +
               std::string(className(cls)) + " numbers";
  } else {
    message += "a " + dimsText(dims) + kind + "; expected " + ruleText(expected);
  }
  throw HostError(identifier, std::move(message));
}

// Class, complexity and size of a numeric, char or logical value, in that order; writes the
// extents to dimsOut (when given) on success.
void checkArray(HostContext ctx, const ArgumentPath* path, HostArray array, HostClass cls, const SizeRule& rule,
                int32_t* dimsOut) {
  const ValuePtr& v = handleValue(ctx, array);
  Extents actual;
  const char* failed = nullptr;
  if (v->cls() != cls) {
    failed = kWrongClass;
  } else if (v->isComplex()) {
    failed = kComplexValue;
  } else if (!matchSize(*v, rule, actual)) {
    failed = kWrongSize;
  } else {
    if (dimsOut != nullptr) std::copy(actual.begin(), actual.end(), dimsOut);
    return;
  }
  if (ResultOrigin origin; resultOrigin(ctx, path, origin)) refuseResult(origin, failed, *v, cls, rule);
  // Only the message is formed on failure: the checks of a function's result run once per call.
  const std::string expected = ruleText(rule) + " " + std::string(className(cls)) + " array";
  if (v->cls() != cls)
    throw HostError(kWrongClass, pathText(path) + ": expected " + withArticle(expected) + ", found " + describeValue(*v));
  if (v->isComplex())
    throw HostError(kComplexValue, pathText(path) + ": expected a real " + std::string(className(cls)) +
                                       " array, found a complex " + std::string(className(cls)) + " array");
  throw HostError(kWrongSize, pathText(path) + ": expected " + withArticle(expected) + ", found " + describeValue(*v));
}

std::string quotedList(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "'" : ", '") + n + "'";
  return text;
}

// A structure of the size rule with exactly these fields in this order; writes the extents.
void checkStructure(HostContext ctx, const ArgumentPath* path, HostArray array, int32_t nFields,
                    const char* const* fieldNames, const SizeRule& rule, int32_t* dimsOut) {
  if (nFields < 0 || (nFields > 0 && fieldNames == nullptr))
    throw HostError(kBadArgument, "a structure check needs its field names");
  const ValuePtr& v = handleValue(ctx, array);
  if (!v->isStruct())
    throw HostError(kWrongClass, pathText(path) + ": expected " + withArticle(ruleText(rule)) + " structure, found " +
                                     describeValue(*v));
  Extents actual;
  if (!matchSize(*v, rule, actual))
    throw HostError(kWrongSize, pathText(path) + ": expected " + withArticle(ruleText(rule)) + " structure, found " +
                                    describeValue(*v));
  const std::vector<std::string>& present = v->fieldNames();
  bool same = present.size() == static_cast<size_t>(nFields);
  for (int32_t k = 0; same && k < nFields; ++k)
    same = present[static_cast<size_t>(k)] == std::string_view(fieldNames[k] != nullptr ? fieldNames[k] : "");
  if (!same) {
    std::vector<std::string> wanted;
    for (int32_t k = 0; k < nFields; ++k) wanted.emplace_back(fieldNames[k] != nullptr ? fieldNames[k] : "");
    std::vector<std::string> extra, missing;
    for (const std::string& n : present)
      if (std::find(wanted.begin(), wanted.end(), n) == wanted.end()) extra.push_back(n);
    for (const std::string& n : wanted)
      if (std::find(present.begin(), present.end(), n) == present.end()) missing.push_back(n);
    std::string found;
    if (!extra.empty()) found = "found extra field" + std::string(extra.size() > 1 ? "s " : " ") + quotedList(extra);
    if (!missing.empty())
      found += (found.empty() ? "" : ", ") + std::string("missing field") + (missing.size() > 1 ? "s " : " ") +
               quotedList(missing);
    if (found.empty()) found = "found the fields in the order " + quotedList(present);
    std::string list;
    for (const std::string& n : wanted) list += (list.empty() ? "" : ", ") + n;
    throw HostError(kWrongFields, pathText(path) + ": expected a structure with fields " + list + "; " + found);
  }
  if (dimsOut != nullptr) std::copy(actual.begin(), actual.end(), dimsOut);
}

// The extents of a fixed-size rule as bounds: nDims 0 is a scalar.
void requireExtents(int32_t nDims, const int32_t* dims) {
  if (nDims < 0 || (nDims > 0 && dims == nullptr)) throw HostError(kBadArgument, "a size check needs its extents");
}

}  // namespace

namespace runtime {

void noteInvocation(HostContext ctx, std::string_view function, std::span<const ValuePtr> arguments,
                    const CallSite* site, std::span<const ValuePtr> results) {
  if (function != "invoke") return;
  InvokedFunction& last = lastInvoked(ctx);
  // Most calls through "invoke" (every diagnostic report's) come from sites without a role:
  // they only clear the record.
  if (roleAt(site) == nullptr || arguments.empty() || arguments[0] == nullptr ||
      arguments[0]->cls() != HostClass::Char) {
    last.site = nullptr;
    return;
  }
  last.site = site;
  last.function.assign(arguments[0]->as<char>(), arguments[0]->numel());
  last.resultClass = !results.empty() && results[0] != nullptr ? results[0]->cls() : HostClass::Double;
}

void refuseInvokedResult(HostContext ctx, const char* identifier, const Value& returned, std::string_view expected) {
  const InvokedFunction& last = lastInvoked(ctx);
  const char* role = roleAt(last.site);
  if (role == nullptr) return;
  const HostClass cls = returned.cls();
  const bool numbers = cls != HostClass::Char && cls != HostClass::Logical && cls != HostClass::Struct;
  throw HostError(identifier, std::string(role) + " \"" + last.function + "\" returned a " + dimsText(returned.dims()) +
                                  (numbers ? "" : " " + std::string(className(cls))) + " array; expected " +
                                  std::string(expected));
}

}  // namespace runtime

void hostCheckBuiltIn(HostContext ctx, const ArgumentPath* path, HostArray array, HostClass cls, int32_t nDims,
                      const int32_t* dims) {
  guarded(ctx, [&] {
    requireExtents(nDims, dims);
    checkArray(ctx, path, array, cls, SizeRule{nDims, dims, nullptr}, nullptr);
  });
}

void hostCheckVarSize(HostContext ctx, const ArgumentPath* path, HostArray array, HostClass cls, int32_t nDims,
                      const int32_t* bounds, const bool* variable, int32_t* dimsOut) {
  guarded(ctx, [&] {
    requireExtents(nDims, bounds);
    checkArray(ctx, path, array, cls, SizeRule{nDims, bounds, variable}, dimsOut);
  });
}

void hostCheckStruct(HostContext ctx, const ArgumentPath* path, HostArray array, int32_t nFields,
                     const char* const* fieldNames) {
  guarded(ctx, [&] { checkStructure(ctx, path, array, nFields, fieldNames, SizeRule{0, nullptr, nullptr}, nullptr); });
}

void hostCheckVarSizeStruct(HostContext ctx, const ArgumentPath* path, HostArray array, int32_t nFields,
                            const char* const* fieldNames, int32_t nDims, const int32_t* bounds, const bool* variable,
                            int32_t* dimsOut) {
  guarded(ctx, [&] {
    requireExtents(nDims, bounds);
    checkStructure(ctx, path, array, nFields, fieldNames, SizeRule{nDims, bounds, variable}, dimsOut);
  });
}

}  // namespace vondrel
