// The host's checks of values against a class, a size rule and field names, with messages that
// name the value by its path and say what was expected and what was found.
#include <algorithm>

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
bool matchSize(const Value& value, const SizeRule& rule, std::vector<int32_t>& actual) {
  const std::vector<int32_t>& dims = value.dims();
  if (rule.nDims == 0) {
    actual.clear();
    return dims.size() == 2 && dims[0] == 1 && dims[1] == 1;
  }
  if (rule.nDims == 1) {
    const auto nonUnit = std::count_if(dims.begin(), dims.end(), [](int32_t d) { return d != 1; });
    const bool empty2d = dims.size() == 2 && dims[0] == 0 && dims[1] == 0;
    if (nonUnit > 1 && !empty2d) return false;
    actual.assign(1, static_cast<int32_t>(value.numel()));
  } else {
    if (dims.size() > static_cast<size_t>(rule.nDims)) return false;
    actual = dims;
    actual.resize(static_cast<size_t>(rule.nDims), 1);
    if (rule.nDims == 2 && dims[0] == 0 && dims[1] == 0) {
      for (int32_t k = 0; k < 2; ++k)
        if (!rule.isVariable(k) && rule.bounds[k] == 1 && rule.isVariable(1 - k)) actual[static_cast<size_t>(k)] = 1;
    }
  }
  for (int32_t k = 0; k < rule.nDims; ++k) {
    const int32_t d = actual[static_cast<size_t>(k)];
    if (rule.isVariable(k) ? (rule.bounds[k] >= 0 && d > rule.bounds[k]) : d != rule.bounds[k]) return false;
  }
  return true;
}

// Class, complexity and size of a numeric, char or logical value, in that order; writes the
// extents to dimsOut (when given) on success.
void checkArray(HostContext ctx, const ArgumentPath* path, HostArray array, HostClass cls, const SizeRule& rule,
                int32_t* dimsOut) {
  const ValuePtr& v = handleValue(ctx, array);
  const std::string expected = ruleText(rule) + " " + std::string(className(cls)) + " array";
  if (v->cls() != cls)
    throw HostError(kWrongClass, pathText(path) + ": expected " + withArticle(expected) + ", found " + describeValue(*v));
  if (v->isComplex())
    throw HostError(kComplexValue, pathText(path) + ": expected a real " + std::string(className(cls)) +
                                       " array, found a complex " + std::string(className(cls)) + " array");
  std::vector<int32_t> actual;
  if (!matchSize(*v, rule, actual))
    throw HostError(kWrongSize, pathText(path) + ": expected " + withArticle(expected) + ", found " + describeValue(*v));
  if (dimsOut != nullptr) std::copy(actual.begin(), actual.end(), dimsOut);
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
  std::vector<std::string> wanted;
  for (int32_t k = 0; k < nFields; ++k) wanted.emplace_back(fieldNames[k] != nullptr ? fieldNames[k] : "");
  const std::string size = ruleText(rule);
  if (!v->isStruct())
    throw HostError(kWrongClass, pathText(path) + ": expected " + withArticle(size) + " structure, found " + describeValue(*v));
  std::vector<int32_t> actual;
  if (!matchSize(*v, rule, actual))
    throw HostError(kWrongSize, pathText(path) + ": expected " + withArticle(size) + " structure, found " + describeValue(*v));
  const std::vector<std::string>& present = v->fieldNames();
  if (present != wanted) {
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
