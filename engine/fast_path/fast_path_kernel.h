// The fast path's per-call plan and its kernel, written once over a lane type: each lane holds
// one input row and performs the reference stages' single-precision operations in their order;
// a branch on a row's value becomes a select between values computed the same way.
//
// The kernel is included by one translation unit per instruction set, each with its own lane
// type in an unnamed namespace, so every instantiation stays local to its unit. Nothing here
// calls the module's own inline functions, whose out-of-line copies could be taken from the unit
// built for the wider instruction set. exp and power are the C library's expf and powf, called
// lane by lane, as the reference path calls them.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "model/blocked_summation.h"
#include "engine/fast_path/fast_path.h"
#include "membership/builtin_types.h"
#include "output/output.h"

namespace vondrel {

// Rows evaluated together: two 8-lane AVX2 registers per value.
inline constexpr int32_t kFastPathLanes = 16;

// One input membership function that some rule reads. p holds the first four parameters (those
// the type reads), k the per-call constants formed from them exactly as the formula forms them:
//   trimf    k0 = 1/(b - a), k1 = 1/(c - b)
//   trapmf   k0 = 1/(b - a), k1 = 1/(d - c)
//   gaussmf  k0 = (sigma*sigma)*2
//   gbellmf  k0 = 1/a
//   sigmf    k0 = -a
//   smf      k0 = (b + a)/2, k1 = 1/(b - a)
//   zmf      k0 = (a + b)/2, k1 = 1/(a - b)
//   pimf     k0, k1 as smf on (a, b); k2 = (c + d)/2, k3 = 1/(c - d) as zmf on (c, d)
//   gauss2mf k0 = (sigma1*sigma1)*2, k1 = (sigma2*sigma2)*2
//   dsigmf, psigmf k0 = -a1, k1 = -a2
struct FastMembership {
  BuiltInMembershipType type;
  int32_t input;
  float p[4];
  float k[4];
};

enum class FastAnd : int32_t { min, prod };
enum class FastOr : int32_t { max, probor, sum };
enum class FastImplication : int32_t { min, prod };
enum class FastAggregation : int32_t { max, probor, sum };

// Everything the kernel reads, built once per call. Rows are read straight from the borrowed
// input matrix; the degree table of a group holds, per lane, the degree of every membership
// function some rule reads, then the complements some rule reads, then the neutral 1 and 0.
struct FastPathPlan {
  const float* inputs;  // column-major, numRows rows
  int32_t numRows;
  int32_t rowCount;  // rows the fast path takes: all but the last
  int32_t numInputs;
  int32_t numOutputs;
  int32_t numRules;
  bool mamdani;
  DefuzzVariant variant;
  const CharArray* defuzzMethod;
  const DiagnosticOptions* diagnostics;

  bool testRanges;              // out-of-range inputs are reported
  bool reportNoRuleFired;       // rows with S == 0 are reported
  bool reportEmptySet;          // empty sets are reported (centroid or bisector only)
  const float* inputRanges;     // lo, hi of each input
  const float* outputRanges;    // lo, hi of each output
  const float* outputMidpoints; // (lo + hi)/2 of each output: the value of a row in which no rule fired

  int32_t membershipCount;
  const FastMembership* memberships;
  int32_t complementCount;
  const int32_t* complementOf;  // table entry complemented by entry membershipCount + i
  int32_t oneEntry;
  int32_t zeroEntry;
  int32_t tableSize;

  const int32_t* ruleEntries;  // rule r, input k: table entry at r * numInputs + k
  const float* ruleWeights;
  int32_t andRuleCount;
  const int32_t* andRules;  // the rules combined with the and-method, in rule order
  const int32_t* orRules;   // the others (numRules - andRuleCount), in rule order
  FastAnd andMethod;
  FastOr orMethod;

  // Mamdani.
  int32_t ns;
  const float* sampledRows;   // ns degrees per row: the output functions and complements rules read
  const float* samplePoints;  // ns points per output
  FastImplication implication;
  FastAggregation aggregation;
  // Merged min-max aggregation: output o's rule groups are g in [groupStart[o], groupStart[o+1]);
  // group g reads sampled row groupRow[g] and holds rules groupRules[groupRuleStart[g] ...
  // groupRuleStart[g+1]); zeroColumn[o] is 1 when some rule does not act on output o.
  bool merged;
  int32_t maxGroups;  // the most groups of one output
  const int32_t* groupStart;
  const int32_t* groupRow;
  const int32_t* groupRuleStart;
  const int32_t* groupRules;
  const int32_t* zeroColumn;
  // Rule by rule: ruleRow[o * numRules + r] is the sampled row of rule r for output o, or -1.
  const int32_t* ruleRow;

  // Sugeno: the levels the rules read, the constants (levels 0 ... constantLevelCount - 1) before
  // the linear ones, with their numInputs + 1 parameters at levelParams + j * (numInputs + 1);
  // ruleLevel[o * numRules + r] is the level rule r reads for output o, or -1.
  int32_t levelCount;
  int32_t constantLevelCount;
  const float* levelParams;
  const int32_t* ruleLevel;

  float* scratch;  // scratchVectors(plan) vectors of kFastPathLanes floats, then ns floats
};

// Makes the reports of one row that the fast path evaluated, in the reference stages' order,
// from the group's values: the out-of-range inputs in input order, then output by output the
// no-rule-fired report (a row whose total firing strength is 0) or the empty-set report. `x`,
// `y` and `empty` are the group's input, crisp-value and empty-set vectors, `total` its total
// firing strengths; the row's values are at `lane` of each. Defined once, in the portable unit.
void reportFastRow(const FastPathPlan& plan, const float* x, const float* total, const float* y, const float* empty,
                   int32_t lane, int32_t row);

namespace fastkernel {

// Lane bits of a group's lanes 0 ... lanes - 1.
template <class L>
uint32_t laneBits(int32_t lanes) {
  return lanes >= 32 ? 0xffffffffu : (1u << lanes) - 1u;
}

// exp and power lane by lane: the C library's expf and powf, as the reference path uses them.
// The results are gathered with loadWritten, which reads values just stored one at a time.
template <class L>
typename L::V expLanes(typename L::V v) {
  alignas(32) float t[kFastPathLanes];
  L::store(t, v);
  for (int32_t i = 0; i < kFastPathLanes; ++i) t[i] = std::exp(t[i]);
  return L::loadWritten(t);
}

template <class L>
typename L::V powLanes(typename L::V base, float exponent) {
  alignas(32) float t[kFastPathLanes];
  L::store(t, base);
  for (int32_t i = 0; i < kFastPathLanes; ++i) t[i] = std::pow(t[i], exponent);
  return L::loadWritten(t);
}

// Every NaN as the one quiet NaN, as the formulas return it.
template <class L>
typename L::V singleNaN(typename L::V y) {
  return L::select(L::isnan(y), L::all(std::numeric_limits<float>::quiet_NaN()), y);
}

// "min" ignoring NaN (t replaces y when smaller, or when y is NaN), and "max" likewise. With
// NanAware false the operands are known not to be NaN. Equal values keep y.
template <class L, bool NanAware>
typename L::V minStep(typename L::V y, typename L::V t) {
  if constexpr (NanAware) return L::select(L::isnan(y), t, L::min(t, y));
  return L::min(t, y);
}

template <class L, bool NanAware>
typename L::V maxStep(typename L::V y, typename L::V t) {
  if constexpr (NanAware) return L::select(L::isnan(y), t, L::max(t, y));
  return L::max(t, y);
}

template <class L>
typename L::V proborStep(typename L::V y, typename L::V t) {
  return L::sub(L::add(y, t), L::mul(y, t));
}

// Count blocked sums at once: y[b] = the sum of term(b, 0) ... term(b, n - 1), in blocks of
// kSummationBlock terms each summed from its first term, the block sums added to the first
// block's in order; 0 for n = 0.
template <class L, int32_t Count, class Term>
void blockedSums(int32_t n, Term term, typename L::V* y) {
  using V = typename L::V;
  if (n <= 0) {
    for (int32_t b = 0; b < Count; ++b) y[b] = L::all(0.0f);
    return;
  }
  const int32_t first = n < kSummationBlock ? n : kSummationBlock;
  for (int32_t b = 0; b < Count; ++b) y[b] = term(b, 0);
  for (int32_t k = 1; k < first; ++k) {
    for (int32_t b = 0; b < Count; ++b) y[b] = L::add(y[b], term(b, k));
  }
  for (int32_t start = first; start < n; start += kSummationBlock) {
    const int32_t end = n - start < kSummationBlock ? n : start + kSummationBlock;
    V t[Count];
    for (int32_t b = 0; b < Count; ++b) t[b] = term(b, start);
    for (int32_t k = start + 1; k < end; ++k) {
      for (int32_t b = 0; b < Count; ++b) t[b] = L::add(t[b], term(b, k));
    }
    for (int32_t b = 0; b < Count; ++b) y[b] = L::add(y[b], t[b]);
  }
}

// The blocked sum of term(0) ... term(n - 1).
template <class L, class Term>
typename L::V blockedSum(int32_t n, Term term) {
  typename L::V y[1];
  blockedSums<L, 1>(n, [&](int32_t, int32_t k) { return term(k); }, y);
  return y[0];
}

// (1/difference)*factor with the reciprocal formed once per call.
template <class L>
typename L::V reciprocalTimes(float reciprocal, typename L::V factor) {
  return L::mul(L::all(reciprocal), factor);
}

template <class L>
typename L::V gaussian(typename L::V x, float c, float denominator) {
  const typename L::V d = L::sub(x, L::all(c));
  return expLanes<L>(L::div(L::neg(L::mul(d, d)), L::all(denominator)));
}

template <class L>
typename L::V sigmoid(typename L::V x, float c, float negativeSlope) {
  const typename L::V e = expLanes<L>(L::mul(L::sub(x, L::all(c)), L::all(negativeSlope)));
  return L::div(L::all(1.0f), L::add(e, L::all(1.0f)));
}

template <class L>
typename L::V smfCurve(typename L::V x, float a, float b, float m, float reciprocal) {
  using V = typename L::V;
  const V one = L::all(1.0f), zero = L::all(0.0f), two = L::all(2.0f);
  if (a >= b) return L::select(L::ge(x, L::all(m)), one, zero);
  V y = zero;
  const V t1 = reciprocalTimes<L>(reciprocal, L::sub(x, L::all(a)));
  y = L::select(L::both(L::gt(x, L::all(a)), L::le(x, L::all(m))), L::mul(L::mul(t1, two), t1), y);
  const V t2 = reciprocalTimes<L>(reciprocal, L::sub(L::all(b), x));
  y = L::select(L::both(L::gt(x, L::all(m)), L::le(x, L::all(b))), L::sub(one, L::mul(L::mul(t2, two), t2)), y);
  return L::select(L::ge(x, L::all(b)), one, y);
}

template <class L>
typename L::V zmfCurve(typename L::V x, float a, float b, float m, float reciprocal) {
  using V = typename L::V;
  const V one = L::all(1.0f), zero = L::all(0.0f), two = L::all(2.0f);
  if (a >= b) return L::select(L::le(x, L::all(m)), one, zero);
  V y = L::select(L::le(x, L::all(a)), one, zero);
  const V t1 = reciprocalTimes<L>(reciprocal, L::sub(x, L::all(a)));
  y = L::select(L::both(L::gt(x, L::all(a)), L::le(x, L::all(m))), L::sub(one, L::mul(L::mul(t1, two), t1)), y);
  const V t2 = reciprocalTimes<L>(reciprocal, L::sub(L::all(b), x));
  y = L::select(L::both(L::gt(x, L::all(m)), L::le(x, L::all(b))), L::mul(L::mul(t2, two), t2), y);
  return L::select(L::ge(x, L::all(b)), zero, y);
}

// The degree of membership function f at the lanes' values x: the type's formula, operation for
// operation, with NaN results as the one quiet NaN.
template <class L>
typename L::V membershipValue(const FastMembership& f, typename L::V x) {
  using V = typename L::V;
  const float* p = f.p;
  const float* k = f.k;
  const V one = L::all(1.0f), zero = L::all(0.0f);
  switch (f.type) {
    case BuiltInMembershipType::trimf: {
      V y = zero;
      if (p[0] != p[1]) {
        const auto inside = L::both(L::gt(x, L::all(p[0])), L::lt(x, L::all(p[1])));
        y = L::select(inside, reciprocalTimes<L>(k[0], L::sub(x, L::all(p[0]))), y);
      }
      if (p[1] != p[2]) {
        const auto inside = L::both(L::gt(x, L::all(p[1])), L::lt(x, L::all(p[2])));
        y = L::select(inside, reciprocalTimes<L>(k[1], L::sub(L::all(p[2]), x)), y);
      }
      return singleNaN<L>(L::select(L::eq(x, L::all(p[1])), one, y));
    }
    case BuiltInMembershipType::trapmf: {
      V y1 = L::select(L::ge(x, L::all(p[1])), one, zero);
      y1 = L::select(L::lt(x, L::all(p[0])), zero, y1);
      if (p[0] != p[1]) {
        const auto rising = L::both(L::ge(x, L::all(p[0])), L::lt(x, L::all(p[1])));
        y1 = L::select(rising, reciprocalTimes<L>(k[0], L::sub(x, L::all(p[0]))), y1);
      }
      V y2 = L::select(L::le(x, L::all(p[2])), one, zero);
      y2 = L::select(L::gt(x, L::all(p[3])), zero, y2);
      if (p[2] != p[3]) {
        const auto falling = L::both(L::gt(x, L::all(p[2])), L::le(x, L::all(p[3])));
        y2 = L::select(falling, reciprocalTimes<L>(k[1], L::sub(L::all(p[3]), x)), y2);
      }
      return singleNaN<L>(minStep<L, true>(y1, y2));
    }
    case BuiltInMembershipType::gaussmf:
      return singleNaN<L>(gaussian<L>(x, p[1], k[0]));
    case BuiltInMembershipType::gbellmf: {
      const V u = L::mul(L::sub(x, L::all(p[2])), L::all(k[0]));
      const V t = L::mul(u, u);
      const V y = singleNaN<L>(L::div(one, L::add(powLanes<L>(t, p[1]), one)));
      if (p[1] == 0.0f) return L::select(L::le(t, zero), L::all(0.5f), y);
      if (p[1] < 0.0f) return L::select(L::le(t, zero), zero, y);
      return y;
    }
    case BuiltInMembershipType::sigmf:
      return singleNaN<L>(sigmoid<L>(x, p[1], k[0]));
    case BuiltInMembershipType::smf:
      return singleNaN<L>(smfCurve<L>(x, p[0], p[1], k[0], k[1]));
    case BuiltInMembershipType::zmf:
      return singleNaN<L>(zmfCurve<L>(x, p[0], p[1], k[0], k[1]));
    case BuiltInMembershipType::pimf:
      return singleNaN<L>(
          L::mul(smfCurve<L>(x, p[0], p[1], k[0], k[1]), zmfCurve<L>(x, p[2], p[3], k[2], k[3])));
    case BuiltInMembershipType::gauss2mf: {
      const V s1 = L::select(L::le(x, L::all(p[1])), one, zero);
      const V s2 = L::select(L::ge(x, L::all(p[3])), one, zero);
      const V e1 = gaussian<L>(x, p[1], k[0]);
      const V e2 = gaussian<L>(x, p[3], k[1]);
      const V y1 = L::add(L::mul(e1, s1), L::sub(one, s1));
      const V y2 = L::add(L::mul(e2, s2), L::sub(one, s2));
      return singleNaN<L>(L::mul(y1, y2));
    }
    case BuiltInMembershipType::dsigmf:
      return singleNaN<L>(L::abs(L::sub(sigmoid<L>(x, p[1], k[0]), sigmoid<L>(x, p[3], k[1]))));
    case BuiltInMembershipType::psigmf:
      return singleNaN<L>(L::mul(sigmoid<L>(x, p[1], k[0]), sigmoid<L>(x, p[3], k[1])));
  }
  return L::all(std::numeric_limits<float>::quiet_NaN());
}

// The membership transcription at n points, kFastPathLanes at a time (the last group padded).
template <class L>
void membershipValues(const FastMembership& f, const float* x, int32_t n, float* y) {
  alignas(32) float in[kFastPathLanes];
  alignas(32) float out[kFastPathLanes];
  for (int32_t start = 0; start < n; start += kFastPathLanes) {
    const int32_t lanes = n - start < kFastPathLanes ? n - start : kFastPathLanes;
    for (int32_t i = 0; i < kFastPathLanes; ++i) in[i] = x[start + (i < lanes ? i : lanes - 1)];
    L::store(out, membershipValue<L>(f, L::load(in)));
    for (int32_t i = 0; i < lanes; ++i) y[start + i] = out[i];
  }
}

// The group's scratch, as vectors of kFastPathLanes floats.
struct GroupScratch {
  float* x;           // numInputs: the lanes' input values
  float* table;       // tableSize: the degree table
  float* strength;    // numRules: firing strengths
  float* column;      // ns: the aggregated set of one output
  float* caps;        // maxGroups: the merged groups' strengths of one output
  float* levels;      // levelCount: Sugeno levels
  float* y;           // numOutputs: crisp values
  float* empty;       // numOutputs: 1 where the output's set is empty, else 0
  float* total;       // 1: the total firing strength
  float* laneColumn;  // ns floats: one lane's aggregated set
};

// The vectors of kFastPathLanes floats one group's scratch holds; ns single floats follow them.
// (A template, like everything here, so that each unit keeps its own copy.)
template <class L>
int64_t scratchVectors(const FastPathPlan& plan) {
  return static_cast<int64_t>(plan.numInputs) + plan.tableSize + plan.numRules + plan.ns + plan.maxGroups +
         plan.levelCount + 2 * static_cast<int64_t>(plan.numOutputs) + 1;
}

template <class L>
GroupScratch groupScratch(const FastPathPlan& plan) {
  float* next = plan.scratch;
  const auto take = [&next](int64_t vectors) {
    float* at = next;
    next += vectors * kFastPathLanes;
    return at;
  };
  GroupScratch g{};
  g.x = take(plan.numInputs);
  g.table = take(plan.tableSize);
  g.strength = take(plan.numRules);
  g.column = take(plan.ns);
  g.caps = take(plan.maxGroups);
  g.levels = take(plan.levelCount);
  g.y = take(plan.numOutputs);
  g.empty = take(plan.numOutputs);
  g.total = take(1);
  g.laneColumn = next;
  return g;
}

template <class L>
typename L::V vectorAt(const float* base, int64_t index) {
  return L::load(base + index * kFastPathLanes);
}

template <class L>
void storeAt(float* base, int64_t index, typename L::V v) {
  L::store(base + index * kFastPathLanes, v);
}

// The combinations a rule's degrees are folded with.
enum class FastCombination : int32_t { min, prod, max, probor, sum };

// Rules `rules[0 ... Count - 1]`, all combined with `combination`, at once (their folds are
// independent, so they overlap): each rule's degrees (entries of the degree table, one per
// input) folded in input order as the rule evaluation folds them, then weighted into
// g.strength. NanAware false: no degree of the group is NaN.
template <class L, bool NanAware, int32_t Count>
void fireRuleBlock(const FastPathPlan& plan, const GroupScratch& g, const int32_t* rules,
                   FastCombination combination) {
  using V = typename L::V;
  const int32_t n = plan.numInputs;
  const int32_t* entries[Count];
  V y[Count];
  for (int32_t b = 0; b < Count; ++b) {
    entries[b] = plan.ruleEntries + static_cast<int64_t>(rules[b]) * n;
    y[b] = vectorAt<L>(g.table, entries[b][0]);
  }
  const auto degree = [&](int32_t b, int32_t k) { return vectorAt<L>(g.table, entries[b][k]); };
  switch (combination) {
    case FastCombination::min:
      for (int32_t k = 1; k < n; ++k) {
        for (int32_t b = 0; b < Count; ++b) y[b] = minStep<L, NanAware>(y[b], degree(b, k));
      }
      break;
    case FastCombination::prod:
      for (int32_t k = 1; k < n; ++k) {
        for (int32_t b = 0; b < Count; ++b) y[b] = L::mul(y[b], degree(b, k));
      }
      break;
    case FastCombination::max:
      for (int32_t k = 1; k < n; ++k) {
        for (int32_t b = 0; b < Count; ++b) y[b] = maxStep<L, NanAware>(y[b], degree(b, k));
      }
      break;
    case FastCombination::probor:
      for (int32_t k = 1; k < n; ++k) {
        for (int32_t b = 0; b < Count; ++b) y[b] = proborStep<L>(y[b], degree(b, k));
      }
      break;
    case FastCombination::sum:
      for (int32_t b = 0; b < Count; ++b) y[b] = blockedSum<L>(n, [&](int32_t k) { return degree(b, k); });
      break;
  }
  for (int32_t b = 0; b < Count; ++b) {
    storeAt<L>(g.strength, rules[b], L::mul(L::all(plan.ruleWeights[rules[b]]), y[b]));
  }
}

// Every rule's firing strength weight * v into g.strength (and-rules and or-rules each in
// blocks); returns their total S, summed from 0 in rule order.
template <class L, bool NanAware>
typename L::V fireRules(const FastPathPlan& plan, const GroupScratch& g) {
  using V = typename L::V;
  constexpr int32_t kBlock = 4;
  const FastCombination andCombination = plan.andMethod == FastAnd::min ? FastCombination::min : FastCombination::prod;
  const FastCombination orCombination = plan.orMethod == FastOr::max      ? FastCombination::max
                                        : plan.orMethod == FastOr::probor ? FastCombination::probor
                                                                          : FastCombination::sum;
  for (const bool isAnd : {true, false}) {
    const int32_t* rules = isAnd ? plan.andRules : plan.orRules;
    const int32_t count = isAnd ? plan.andRuleCount : plan.numRules - plan.andRuleCount;
    const FastCombination combination = isAnd ? andCombination : orCombination;
    int32_t i = 0;
    for (; i + kBlock <= count; i += kBlock) fireRuleBlock<L, NanAware, kBlock>(plan, g, rules + i, combination);
    for (; i < count; ++i) fireRuleBlock<L, NanAware, 1>(plan, g, rules + i, combination);
  }
  V S = L::all(0.0f);
  for (int32_t r = 0; r < plan.numRules; ++r) S = L::add(S, vectorAt<L>(g.strength, r));
  return S;
}

// The merged groups' aggregated value at every sample, handed to sink(s, y) in sample order:
// the maximum over the groups of min(cap, mu), started from the all-zero column when Zero. Count
// groups (0 for any number, read from memory) are kept in registers, and so is a copy of the
// sink.
template <class L, int32_t Count, bool Zero, class Sink>
void mergedSamples(const FastPathPlan& plan, const GroupScratch& g, int32_t first, int32_t count, Sink& sink) {
  using V = typename L::V;
  constexpr int32_t kHeld = Count > 0 ? Count : 1;
  const int64_t ns = plan.ns;
  V caps[kHeld];
  const float* rows[kHeld];
  for (int32_t i = 0; i < Count; ++i) {
    caps[i] = vectorAt<L>(g.caps, i);
    rows[i] = plan.sampledRows + plan.groupRow[first + i] * ns;
  }
  const auto candidate = [&](int32_t i, int64_t s) {
    if constexpr (Count > 0) return L::min(caps[i], L::all(rows[i][s]));
    return L::min(vectorAt<L>(g.caps, i), L::all(plan.sampledRows[plan.groupRow[first + i] * ns + s]));
  };
  const int32_t n = Count > 0 ? Count : count;
  Sink local = sink;
  for (int64_t s = 0; s < ns; ++s) {
    V y = Zero ? L::all(0.0f) : candidate(0, s);
    for (int32_t i = Zero ? 0 : 1; i < n; ++i) y = L::max(candidate(i, s), y);
    local(s, y);
  }
  sink = local;
}

template <class L, bool Zero, class Sink>
void mergedSamples(const FastPathPlan& plan, const GroupScratch& g, int32_t first, int32_t count, Sink& sink) {
  switch (count) {
    case 1: mergedSamples<L, 1, Zero>(plan, g, first, count, sink); break;
    case 2: mergedSamples<L, 2, Zero>(plan, g, first, count, sink); break;
    case 3: mergedSamples<L, 3, Zero>(plan, g, first, count, sink); break;
    case 4: mergedSamples<L, 4, Zero>(plan, g, first, count, sink); break;
    case 5: mergedSamples<L, 5, Zero>(plan, g, first, count, sink); break;
    case 6: mergedSamples<L, 6, Zero>(plan, g, first, count, sink); break;
    case 7: mergedSamples<L, 7, Zero>(plan, g, first, count, sink); break;
    default: mergedSamples<L, 0, Zero>(plan, g, first, count, sink); break;
  }
}

// The aggregated set of output o, handed to sink(s, y) in sample order, for "min" implication
// with "max" aggregation with the rules that read the same sampled row merged. Over such rules
// the maximum of min(w, mu) is min(W, mu), W their largest strength, or mu itself when one
// strength is NaN (a NaN strength leaves mu unchanged, which no other rule of the group
// exceeds), so W is taken as +inf then. The sampled rows hold neither NaN nor -0, so no
// candidate is NaN and the maximum does not depend on the order of the rules, except for the
// sign of a zero: returns the lanes where some group's W is -0, for the reference stages.
template <class L, class Sink>
uint32_t aggregateMerged(const FastPathPlan& plan, const GroupScratch& g, int32_t o, Sink& sink) {
  using V = typename L::V;
  const int32_t first = plan.groupStart[o];
  const int32_t count = plan.groupStart[o + 1] - first;
  uint32_t signOfZero = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t* rules = plan.groupRules + plan.groupRuleStart[first + i];
    const int32_t n = plan.groupRuleStart[first + i + 1] - plan.groupRuleStart[first + i];
    V W = vectorAt<L>(g.strength, rules[0]);
    auto anyNaN = L::isnan(W);
    for (int32_t j = 1; j < n; ++j) {
      const V w = vectorAt<L>(g.strength, rules[j]);
      W = maxStep<L, true>(W, w);
      anyNaN = L::either(anyNaN, L::isnan(w));
    }
    const V cap = L::select(anyNaN, L::all(std::numeric_limits<float>::infinity()), W);
    signOfZero |= L::lanes(L::negativeZero(cap));
    storeAt<L>(g.caps, i, cap);
  }
  if (plan.zeroColumn[o] != 0) {
    mergedSamples<L, true>(plan, g, first, count, sink);
  } else {
    mergedSamples<L, false>(plan, g, first, count, sink);
  }
  return signOfZero;
}

// The aggregated set of output o into g.column, rule by rule as implication and aggregation
// form it: every rule's implicated set (all zero for a rule that does not act on the output)
// folded with the aggregation method from the first rule on.
template <class L>
void aggregateByRule(const FastPathPlan& plan, const GroupScratch& g, int32_t o) {
  using V = typename L::V;
  const int32_t* rowOf = plan.ruleRow + static_cast<int64_t>(o) * plan.numRules;
  const int64_t ns = plan.ns;
  const auto implicated = [&](int32_t r, V w, int64_t s) -> V {
    if (rowOf[r] < 0) return L::all(0.0f);
    const float mu = plan.sampledRows[rowOf[r] * ns + s];
    if (plan.implication == FastImplication::prod) return L::mul(w, L::all(mu));
    // "min": w replaces mu when smaller, or when mu is NaN and w is not.
    if (std::isnan(mu)) return L::select(L::isnan(w), L::all(mu), w);
    return L::min(w, L::all(mu));
  };
  const V w0 = vectorAt<L>(g.strength, 0);
  for (int64_t s = 0; s < ns; ++s) storeAt<L>(g.column, s, implicated(0, w0, s));
  for (int32_t r = 1; r < plan.numRules; ++r) {
    const V w = vectorAt<L>(g.strength, r);
    for (int64_t s = 0; s < ns; ++s) {
      const V t = implicated(r, w, s);
      const V y = vectorAt<L>(g.column, s);
      switch (plan.aggregation) {
        case FastAggregation::max: storeAt<L>(g.column, s, maxStep<L, true>(y, t)); break;
        case FastAggregation::probor: storeAt<L>(g.column, s, proborStep<L>(y, t)); break;
        case FastAggregation::sum: storeAt<L>(g.column, s, L::add(y, t)); break;
      }
    }
  }
}

// The aggregated set of output o, handed to sink(s, y) in sample order; returns the lanes the
// reference stages must redo.
template <class L, class Sink>
uint32_t aggregate(const FastPathPlan& plan, const GroupScratch& g, int32_t o, Sink& sink) {
  if (plan.merged) return aggregateMerged<L>(plan, g, o, sink);
  aggregateByRule<L>(plan, g, o);
  for (int64_t s = 0; s < plan.ns; ++s) sink(s, vectorAt<L>(g.column, s));
  return 0;
}

// Keeps the aggregated set in g.column.
template <class L>
struct ColumnSink {
  float* column;
  void operator()(int64_t s, typename L::V mu) { storeAt<L>(column, s, mu); }
};

// The centroid's sums taken sample by sample as the aggregated set is formed: the area A (one
// block: at most kSummationBlock samples) summed from the first degree, and P = sum of
// mu_k * x_k from 0.
template <class L>
struct CentroidSums {
  const float* x;
  typename L::V A;
  typename L::V P;
  void operator()(int64_t s, typename L::V mu) {
    const typename L::V term = L::mul(mu, L::all(x[s]));
    if (s == 0) {
      A = mu;
      P = L::add(L::all(0.0f), term);
    } else {
      A = L::add(A, mu);
      P = L::add(P, term);
    }
  }
};

// The centroid (1/A) * P, or the midpoint of the samples where the area is 0 (*empty).
template <class L>
typename L::V centroidValue(const float* x, int32_t n, typename L::V A, typename L::V P, typename L::M* empty) {
  *empty = L::eq(A, L::all(0.0f));
  return L::select(*empty, L::all((x[n - 1] + x[0]) / 2.0f), L::mul(L::div(L::all(1.0f), A), P));
}

// The crisp value of Mamdani output o from its aggregated set in g.column, for lanes where some
// rule fired (the others are replaced by the caller). *empty gets the lanes whose area is
// exactly 0 under centroid and bisector, whose empty-set report the caller decides on.
template <class L>
typename L::V defuzzify(const FastPathPlan& plan, const GroupScratch& g, int32_t o, typename L::M fired,
                        typename L::M* empty) {
  using V = typename L::V;
  const int32_t n = plan.ns;
  const float* x = plan.samplePoints + static_cast<int64_t>(o) * n;
  const auto mu = [&](int32_t k) { return vectorAt<L>(g.column, k); };
  const V zero = L::all(0.0f), one = L::all(1.0f);
  *empty = L::allFalse();
  switch (plan.variant) {
    case DefuzzVariant::centroid: {
      const V A = blockedSum<L>(n, mu);
      V P = zero;
      for (int32_t k = 0; k < n; ++k) P = L::add(P, L::mul(mu(k), L::all(x[k])));
      return centroidValue<L>(x, n, A, P, empty);
    }
    case DefuzzVariant::bisector: {
      const V A = blockedSum<L>(n, mu);
      *empty = L::eq(A, zero);
      const V h = L::div(A, L::all(2.0f));
      V c = zero;
      V y = L::all(x[0]);
      // Lanes still looking for the first sample where the running sum reaches half the area.
      auto searching = L::allTrue();
      for (int32_t k = 0; k < n && L::lanes(searching) != 0; ++k) {
        c = L::add(c, mu(k));
        const auto reached = L::both(searching, L::ge(c, h));
        y = L::select(reached, L::all(x[k]), y);
        searching = L::both(searching, L::not_(reached));
      }
      return L::select(*empty, L::all((x[n - 1] + x[0]) / 2.0f), y);
    }
    case DefuzzVariant::mom: {
      V m = mu(0);
      for (int32_t k = 1; k < n; ++k) m = maxStep<L, true>(m, mu(k));
      V total = zero, count = zero;
      for (int32_t k = 0; k < n; ++k) {
        const auto atMaximum = L::eq(mu(k), m);
        total = L::add(total, L::select(atMaximum, L::all(x[k]), zero));
        count = L::select(atMaximum, L::add(count, one), count);
      }
      return L::mul(L::div(one, count), total);
    }
    default:
      break;
  }
  // The other built-in methods: the reference method on each fired lane's set.
  alignas(32) float y[kFastPathLanes] = {};
  const uint32_t firedLanes = L::lanes(fired);
  for (int32_t i = 0; i < kFastPathLanes; ++i) {
    if (((firedLanes >> i) & 1u) == 0) continue;
    for (int32_t k = 0; k < n; ++k) g.laneColumn[k] = g.column[static_cast<int64_t>(k) * kFastPathLanes + i];
    switch (plan.variant) {
      case DefuzzVariant::som: y[i] = som(x, g.laneColumn, n); break;
      case DefuzzVariant::lom: y[i] = lom(x, g.laneColumn, n); break;
      case DefuzzVariant::wtaver: y[i] = wtaver(x, g.laneColumn, n); break;
      default: y[i] = wtsum(x, g.laneColumn, n); break;
    }
  }
  return L::load(y);
}

// The crisp value of Sugeno output o from its sum S_o and the total strength S, for lanes where
// some rule fired.
template <class L>
typename L::V sugenoValue(const FastPathPlan& plan, int32_t o, typename L::V So, typename L::V S,
                          typename L::M fired) {
  switch (plan.variant) {
    case DefuzzVariant::wtaver: return L::mul(L::div(L::all(1.0f), S), So);
    case DefuzzVariant::wtsum: return So;
    default: break;
  }
  // The Mamdani names on the one-point set: the reference method lane by lane.
  alignas(32) float s[kFastPathLanes], w[kFastPathLanes], y[kFastPathLanes] = {};
  L::store(s, So);
  L::store(w, S);
  const uint32_t firedLanes = L::lanes(fired);
  const float* range = plan.outputRanges + 2 * static_cast<int64_t>(o);
  for (int32_t i = 0; i < kFastPathLanes; ++i) {
    if (((firedLanes >> i) & 1u) == 0) continue;
    y[i] = applySugenoDefuzzificationMethodNH(plan.variant, plan.defuzzMethod, s[i], w[i], range[0], range[1],
                                              o + 1.0, plan.diagnostics);
  }
  return L::load(y);
}

// Linear levels `Count` at a time (independent sums, so that they overlap): the running sum of
// x_l * p_l from 0 plus the constant term.
template <class L, int32_t Count>
void linearLevels(const FastPathPlan& plan, const GroupScratch& g, int32_t first) {
  using V = typename L::V;
  const int32_t n = plan.numInputs;
  const float* p[Count];
  V s[Count];
  for (int32_t b = 0; b < Count; ++b) {
    p[b] = plan.levelParams + static_cast<int64_t>(first + b) * (n + 1);
    s[b] = L::all(0.0f);
  }
  for (int32_t l = 0; l < n; ++l) {
    const V x = vectorAt<L>(g.x, l);
    for (int32_t b = 0; b < Count; ++b) s[b] = L::add(s[b], L::mul(x, L::all(p[b][l])));
  }
  for (int32_t b = 0; b < Count; ++b) storeAt<L>(g.levels, first + b, L::add(s[b], L::all(p[b][n])));
}

// The Sugeno levels the rules read, for the group's rows: the constants first, then the linear
// levels.
template <class L>
void sugenoLevels(const FastPathPlan& plan, const GroupScratch& g) {
  constexpr int32_t kBlock = 4;
  const int32_t n = plan.numInputs;
  for (int32_t j = 0; j < plan.constantLevelCount; ++j) {
    storeAt<L>(g.levels, j, L::all(plan.levelParams[static_cast<int64_t>(j) * (n + 1)]));
  }
  int32_t j = plan.constantLevelCount;
  for (; j + kBlock <= plan.levelCount; j += kBlock) linearLevels<L, kBlock>(plan, g, j);
  for (; j < plan.levelCount; ++j) linearLevels<L, 1>(plan, g, j);
}

// Outputs `first ... first + Count - 1` at once: S_o, the blocked sum over the rules of each
// rule's output w_r * level (0 for a rule that does not act on the output), into g.y.
template <class L, int32_t Count>
void sugenoSumBlock(const FastPathPlan& plan, const GroupScratch& g, int32_t first) {
  using V = typename L::V;
  const int32_t* levelOf[Count];
  for (int32_t b = 0; b < Count; ++b) levelOf[b] = plan.ruleLevel + static_cast<int64_t>(first + b) * plan.numRules;
  V sums[Count];
  blockedSums<L, Count>(
      plan.numRules,
      [&](int32_t b, int32_t r) {
        const int32_t level = levelOf[b][r];
        return level < 0 ? L::all(0.0f) : L::mul(vectorAt<L>(g.levels, level), vectorAt<L>(g.strength, r));
      },
      sums);
  for (int32_t b = 0; b < Count; ++b) storeAt<L>(g.y, first + b, sums[b]);
}

template <class L>
void sugenoSums(const FastPathPlan& plan, const GroupScratch& g) {
  constexpr int32_t kBlock = 4;
  int32_t o = 0;
  for (; o + kBlock <= plan.numOutputs; o += kBlock) sugenoSumBlock<L, kBlock>(plan, g, o);
  for (; o + 2 <= plan.numOutputs; o += 2) sugenoSumBlock<L, 2>(plan, g, o);
  for (; o < plan.numOutputs; ++o) sugenoSumBlock<L, 1>(plan, g, o);
}

// What became of one group of rows: the lanes whose rows the reference stages redo (a row that
// reports a diagnostic, or whose fast value cannot stand). The other lanes keep their fast
// values, so one reporting row costs the reference stages that row only, not its group.
struct GroupOutcome {
  uint32_t reference;  // lanes the reference stages redo
  uint32_t reported;   // lanes whose rows report a diagnostic (those not redone report from here)
};

// Evaluates rows r0 ... r0 + lanes - 1 into g.y (lanes past the group repeat its last row).
template <class L>
GroupOutcome evaluateGroup(const FastPathPlan& plan, const GroupScratch& g, int32_t r0, int32_t lanes) {
  using V = typename L::V;
  using M = typename L::M;
  const V zero = L::all(0.0f), one = L::all(1.0f);
  uint32_t reported = 0;  // lanes whose rows report a diagnostic
  for (int32_t k = 0; k < plan.numInputs; ++k) {
    const float* column = plan.inputs + static_cast<int64_t>(k) * plan.numRows + r0;
    V v;
    if (lanes == kFastPathLanes) {
      v = L::load(column);
    } else {
      alignas(32) float padded[kFastPathLanes];
      for (int32_t i = 0; i < kFastPathLanes; ++i) padded[i] = column[i < lanes ? i : lanes - 1];
      v = L::load(padded);
    }
    if (plan.testRanges) {
      const float* range = plan.inputRanges + 2 * static_cast<int64_t>(k);
      reported |= L::lanes(L::either(L::lt(v, L::all(range[0])), L::gt(v, L::all(range[1]))));
    }
    storeAt<L>(g.x, k, v);
  }

  M anyNaN = L::allFalse();
  for (int32_t m = 0; m < plan.membershipCount; ++m) {
    const FastMembership& f = plan.memberships[m];
    const V degree = membershipValue<L>(f, vectorAt<L>(g.x, f.input));
    anyNaN = L::either(anyNaN, L::isnan(degree));
    storeAt<L>(g.table, m, degree);
  }
  for (int32_t i = 0; i < plan.complementCount; ++i) {
    storeAt<L>(g.table, plan.membershipCount + i, L::sub(one, vectorAt<L>(g.table, plan.complementOf[i])));
  }
  storeAt<L>(g.table, plan.oneEntry, one);
  storeAt<L>(g.table, plan.zeroEntry, zero);

  const V S = L::lanes(anyNaN) != 0 ? fireRules<L, true>(plan, g) : fireRules<L, false>(plan, g);
  const M fired = L::ne(S, zero);  // a NaN total counts as fired
  if (plan.reportNoRuleFired) reported |= L::lanes(L::not_(fired));
  storeAt<L>(g.total, 0, S);

  if (!plan.mamdani) {
    sugenoLevels<L>(plan, g);
    sugenoSums<L>(plan, g);
  }
  uint32_t reference = 0;
  for (int32_t o = 0; o < plan.numOutputs; ++o) {
    V y;
    if (plan.mamdani) {
      M empty;
      if (plan.variant == DefuzzVariant::centroid && plan.ns <= kSummationBlock) {
        // The centroid's sums are taken as the set is formed, so that their chains overlap
        // with the aggregation.
        CentroidSums<L> sums{plan.samplePoints + static_cast<int64_t>(o) * plan.ns, zero, zero};
        reference |= aggregate<L>(plan, g, o, sums);
        y = centroidValue<L>(sums.x, plan.ns, sums.A, sums.P, &empty);
      } else {
        ColumnSink<L> toColumn{g.column};
        reference |= aggregate<L>(plan, g, o, toColumn);
        y = defuzzify<L>(plan, g, o, fired, &empty);
      }
      if (plan.reportEmptySet) {
        reported |= L::lanes(L::both(fired, empty));
        storeAt<L>(g.empty, o, L::select(empty, one, zero));
      }
    } else {
      y = sugenoValue<L>(plan, o, vectorAt<L>(g.y, o), S, fired);
    }
    y = L::select(fired, y, L::all(plan.outputMidpoints[o]));
    reference |= L::lanes(L::isnan(y));
    storeAt<L>(g.y, o, y);
  }
  return {reference, reported};
}

// Evaluates the plan's rows group by group into crisp (column-major, numRows rows). Lanes whose
// values cannot stand go to the reference stages, which make their reports; the reports of the
// other rows are made from the fast values; both in row order.
template <class L>
void runGroups(const FastPathPlan& plan, float* crisp, ReferenceRow reference) {
  const GroupScratch g = groupScratch<L>(plan);
  for (int32_t r0 = 0; r0 < plan.rowCount; r0 += kFastPathLanes) {
    const int32_t lanes = plan.rowCount - r0 < kFastPathLanes ? plan.rowCount - r0 : kFastPathLanes;
    const GroupOutcome outcome = evaluateGroup<L>(plan, g, r0, lanes);
    const uint32_t redo = outcome.reference & laneBits<L>(lanes);
    for (int32_t o = 0; o < plan.numOutputs; ++o) {
      float* out = crisp + static_cast<int64_t>(o) * plan.numRows + r0;
      const float* y = g.y + static_cast<int64_t>(o) * kFastPathLanes;
      if (redo == 0 && lanes == kFastPathLanes) {
        L::store(out, L::load(y));
        continue;
      }
      for (int32_t i = 0; i < lanes; ++i) {
        if (((redo >> i) & 1u) == 0) out[i] = y[i];
      }
    }
    const uint32_t reported = outcome.reported & laneBits<L>(lanes);
    if ((redo | reported) == 0) continue;
    for (int32_t i = 0; i < lanes; ++i) {
      if (((redo >> i) & 1u) != 0) {
        reference.evaluate(reference.context, r0 + i);
      } else if (((reported >> i) & 1u) != 0) {
        reportFastRow(plan, g.x, g.total, g.y, g.empty, i, r0 + i);
      }
    }
  }
}

}  // namespace fastkernel

// The kernel entries of each instruction set (fast_path.cpp: portable; fast_path_avx2.cpp: AVX2).
void runFastGroupsPortable(const FastPathPlan& plan, float* crisp, ReferenceRow reference);
void runFastGroupsAvx2(const FastPathPlan& plan, float* crisp, ReferenceRow reference);
void fastMembershipValuesPortable(const FastMembership& f, const float* x, int32_t n, float* y);
void fastMembershipValuesAvx2(const FastMembership& f, const float* x, int32_t n, float* y);

}  // namespace vondrel
