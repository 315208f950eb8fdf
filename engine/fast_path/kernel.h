// The fast path's kernel, written once over a lanes type: the rows of a group go through the
// degree table, the rule programs and the output stages of the plan, each lane one row, every
// value computed by the formula bodies the reference stages use (membership formulas,
// combination steps, blocked sums, defuzzifiers, Sugeno levels). What is the kernel's own is
// batching rows into lanes, reading the plan, and the merged min-max aggregation, whose comment
// says why its bits are the reference stages'.
//
// Included by one source file per instruction set (kernel_portable.cpp, kernel_avx2.cpp), each
// with its lanes type, in the namespace of that instruction set (model/lanes.h), so that every
// instantiation stays with its own flags.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>

#include "engine/fast_path/plan.h"
#include "membership/formulas.h"
#include "model/blocked_summation.h"
#include "model/combination_steps.h"
#include "model/lanes.h"
#include "output/defuzzifiers.h"
#include "output/output.h"

namespace vondrel {
namespace VONDREL_ISA {


// Lane bits of a group's lanes 0 ... lanes - 1.
template <class L>
uint32_t laneBits(int32_t lanes) {
  return lanes >= 32 ? 0xffffffffu : (1u << lanes) - 1u;
}

// A membership function at n points, kFastPathLanes at a time (the last group padded).
template <class L>
void membershipValues(const FastMembership& f, const float* x, int32_t n, float* y) {
  alignas(32) float in[kFastPathLanes];
  alignas(32) float out[kFastPathLanes];
  for (int32_t start = 0; start < n; start += kFastPathLanes) {
    const int32_t lanes = n - start < kFastPathLanes ? n - start : kFastPathLanes;
    for (int32_t i = 0; i < kFastPathLanes; ++i) in[i] = x[start + (i < lanes ? i : lanes - 1)];
    L::store(out, membershipDegree<L>(f.type, f.constants, L::load(in)));
    for (int32_t i = 0; i < lanes; ++i) y[start + i] = out[i];
  }
}

// f applied to n values x, kFastPathLanes at a time (the last group padded): the kernels' exp and
// power for the tests that compare them with the scalar functions.
template <class L, class F>
void lanewiseValues(const float* x, int32_t n, float* y, F f) {
  alignas(32) float in[kFastPathLanes];
  alignas(32) float out[kFastPathLanes];
  int32_t start = 0;
  for (; start + kFastPathLanes <= n; start += kFastPathLanes) L::store(y + start, f(L::load(x + start)));
  for (; start < n; start += kFastPathLanes) {
    const int32_t lanes = n - start < kFastPathLanes ? n - start : kFastPathLanes;
    for (int32_t i = 0; i < kFastPathLanes; ++i) in[i] = x[start + (i < lanes ? i : lanes - 1)];
    L::store(out, f(L::load(in)));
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

// Rules `rules[0 ... Count - 1]`, all combined with `combination`, at once (their folds are
// independent, so they overlap): each rule's degrees (entries of the degree table, one per
// input) combined as the rule evaluation combines them, then weighted into g.strength.
// Known: what is known of NaN degrees in the group.
template <class L, NaNOperands Known, int32_t Count>
void fireRuleBlock(const FastPathPlan& plan, const GroupScratch& g, const int32_t* rules, Combination combination) {
  using V = typename L::V;
  const int32_t n = plan.numInputs;
  const int32_t* entries[Count];
  for (int32_t b = 0; b < Count; ++b) entries[b] = plan.ruleEntries + static_cast<int64_t>(rules[b]) * n;
  V y[Count];
  combineDegrees<L, Count, Known>(
      combination, n, [&](int32_t b, int32_t k) { return vectorAt<L>(g.table, entries[b][k]); }, y);
  for (int32_t b = 0; b < Count; ++b) {
    storeAt<L>(g.strength, rules[b], firingStrength<L>(plan.ruleWeights[rules[b]], y[b]));
  }
}

// Every rule's firing strength weight * v into g.strength (and-rules and or-rules each in
// blocks); returns their total S, summed from 0 in rule order.
template <class L, NaNOperands Known>
typename L::V fireRules(const FastPathPlan& plan, const GroupScratch& g) {
  constexpr int32_t kBlock = 4;
  const Combination andCombination = combinationOf(plan.methods.andMethod);
  const Combination orCombination = combinationOf(plan.methods.orMethod);
  for (const bool isAnd : {true, false}) {
    const int32_t* rules = isAnd ? plan.andRules : plan.orRules;
    const int32_t count = isAnd ? plan.andRuleCount : plan.numRules - plan.andRuleCount;
    const Combination combination = isAnd ? andCombination : orCombination;
    int32_t i = 0;
    for (; i + kBlock <= count; i += kBlock) fireRuleBlock<L, Known, kBlock>(plan, g, rules + i, combination);
    for (; i < count; ++i) fireRuleBlock<L, Known, 1>(plan, g, rules + i, combination);
  }
  return totalFiringStrength<L>(plan.numRules, [&](int32_t r) { return vectorAt<L>(g.strength, r); });
}

// The merged groups' aggregated value at every sample, handed to the sink (sink.take(ns, y)):
// the maximum over the groups of min(mu, cap), started from the all-zero column when Zero. The
// steps are the implication's "min" and the aggregation's "max" with their current value known
// not to be NaN (aggregateMerged says why). Count groups (0 for any number, read from memory)
// are kept in registers.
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
  constexpr NaNOperands kNoNaN = NaNOperands::notInCurrent;
  const auto candidate = [&](int32_t i, int64_t s) {
    if constexpr (Count > 0) return implicationStep<L, kNoNaN>(ImplicationMethod::min, L::all(rows[i][s]), caps[i]);
    return implicationStep<L, kNoNaN>(ImplicationMethod::min,
                                      L::all(plan.sampledRows[plan.groupRow[first + i] * ns + s]),
                                      vectorAt<L>(g.caps, i));
  };
  const int32_t n = Count > 0 ? Count : count;
  const auto sample = [&](int64_t s) {
    V y = Zero ? L::all(0.0f) : candidate(0, s);
    for (int32_t i = Zero ? 0 : 1; i < n; ++i) y = aggregationStep<L, kNoNaN>(AggregationMethod::max, y, candidate(i, s));
    return y;
  };
  sink.take(ns, sample);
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

// The aggregated set of output o, handed to the sink (sink.take(ns, y), y(s) its value at sample
// s), for "min" implication with "max" aggregation with the rules that read the same sampled row
// merged: an exact shortcut that visits the rules in another order than the reference stages,
// with the same bits.
// Over such rules the maximum of min(mu, w) is min(mu, W), W their largest strength, or mu
// itself when one strength is NaN (a NaN strength leaves mu unchanged, which no other rule of the
// group exceeds), so W is taken as +inf then. The sampled rows hold neither NaN nor -0 (the plan
// merges only such rows), so no candidate and no running maximum is NaN, and the maximum of
// values that are not NaN does not depend on the order they come in, except for the sign of a
// zero: returns the lanes where some group's W is -0, for the reference stages.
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
      W = maxStep<L>(W, w);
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
    // The sampled degree is the same for every lane: most are not NaN, and then the step need
    // not look at NaN in it.
    if (ScalarLanes::isnan(mu)) return implicationStep<L>(plan.methods.implication, L::all(mu), w);
    return implicationStep<L, NaNOperands::notInCurrent>(plan.methods.implication, L::all(mu), w);
  };
  const V w0 = vectorAt<L>(g.strength, 0);
  for (int64_t s = 0; s < ns; ++s) storeAt<L>(g.column, s, implicated(0, w0, s));
  for (int32_t r = 1; r < plan.numRules; ++r) {
    const V w = vectorAt<L>(g.strength, r);
    for (int64_t s = 0; s < ns; ++s) {
      const V t = implicated(r, w, s);
      const V y = vectorAt<L>(g.column, s);
      storeAt<L>(g.column, s, aggregationStep<L>(plan.methods.aggregation, y, t));
    }
  }
}

// The aggregated set of output o, handed to the sink (sink.take(ns, y)); returns the lanes the
// reference stages must redo.
template <class L, class Sink>
uint32_t aggregate(const FastPathPlan& plan, const GroupScratch& g, int32_t o, Sink& sink) {
  if (plan.merged) return aggregateMerged<L>(plan, g, o, sink);
  aggregateByRule<L>(plan, g, o);
  sink.take(plan.ns, [&](int64_t s) { return vectorAt<L>(g.column, s); });
  return 0;
}

// Keeps the aggregated set in g.column.
template <class L>
struct ColumnSink {
  float* column;
  template <class Samples>
  void take(int64_t ns, Samples mu) {
    for (int64_t s = 0; s < ns; ++s) storeAt<L>(column, s, mu(s));
  }
};

// The centroid's sums taken sample by sample as the aggregated set is formed, so that their
// chains overlap with the aggregation: the moment P by the centroid's own step, and the area A
// added from the first degree on, which is the blocked sum when the set has at most
// kSummationBlock samples (one block), the only case it is used for.
template <class L>
struct CentroidSums {
  const float* x;
  typename L::V A;
  typename L::V P;
  // The sums of the ns >= 1 degrees mu(0), mu(1), ..., kept in locals while they run. mu is
  // called at one place only: a second call (the first degree taken before the loop) lets the
  // compiler keep mu out of line, a call per sample.
  template <class Samples>
  void take(int64_t ns, Samples mu) {
    typename L::V a = L::all(0.0f);
    typename L::V p = P;
    for (int64_t s = 0; s < ns; ++s) {
      const typename L::V m = mu(s);
      a = s == 0 ? m : L::add(a, m);
      p = centroidMomentStep<L>(p, m, x[s]);
    }
    A = a;
    P = p;
  }
};

// The crisp value of Mamdani output o from its aggregated set in g.column, for lanes where some
// rule fired (the others are replaced by the caller). *empty gets the lanes whose area is
// exactly 0 under centroid and bisector, whose empty-set report the caller decides on.
template <class L>
typename L::V defuzzify(const FastPathPlan& plan, const GroupScratch& g, int32_t o, typename L::M fired,
                        typename L::M* empty) {
  const int32_t n = plan.ns;
  const float* x = plan.samplePoints + static_cast<int64_t>(o) * n;
  const auto mu = [&](int32_t k) { return vectorAt<L>(g.column, k); };
  *empty = L::allFalse();
  switch (plan.methods.defuzz) {
    case DefuzzVariant::centroid: return centroidOfArea<L>(x, n, mu, blockedSum<L>(n, mu), empty);
    case DefuzzVariant::bisector: return bisectorOfArea<L>(x, n, mu, blockedSum<L>(n, mu), empty);
    case DefuzzVariant::mom: return meanOfMaximum<L>(x, n, mu);
    default: break;
  }
  // The other built-in methods: the reference method on each fired lane's set.
  alignas(32) float y[kFastPathLanes] = {};
  const uint32_t firedLanes = L::lanes(fired);
  for (int32_t i = 0; i < kFastPathLanes; ++i) {
    if (((firedLanes >> i) & 1u) == 0) continue;
    for (int32_t k = 0; k < n; ++k) g.laneColumn[k] = g.column[static_cast<int64_t>(k) * kFastPathLanes + i];
    switch (plan.methods.defuzz) {
      case DefuzzVariant::som: y[i] = som(x, g.laneColumn, n); break;
      case DefuzzVariant::lom: y[i] = lom(x, g.laneColumn, n); break;
      case DefuzzVariant::wtaver: y[i] = wtaver(x, g.laneColumn, n); break;
      default: y[i] = wtsum(x, g.laneColumn, n); break;
    }
  }
  return L::load(y);
}

// The Sugeno levels the rules read, for the group's rows: the constants first, then the linear
// levels, four at a time.
template <class L>
void sugenoLevels(const FastPathPlan& plan, const GroupScratch& g) {
  constexpr int32_t kBlock = 4;
  const int32_t n = plan.numInputs;
  const auto params = [&](int32_t j) { return plan.levelParams + static_cast<int64_t>(j) * (n + 1); };
  for (int32_t j = 0; j < plan.constantLevelCount; ++j) storeAt<L>(g.levels, j, L::all(params(j)[0]));
  const auto input = [&](int32_t l) { return vectorAt<L>(g.x, l); };
  int32_t j = plan.constantLevelCount;
  for (; j + kBlock <= plan.levelCount; j += kBlock) {
    const float* p[kBlock] = {params(j), params(j + 1), params(j + 2), params(j + 3)};
    typename L::V levels[kBlock];
    linearSugenoLevels<L, kBlock>(n, input, p, levels);
    for (int32_t b = 0; b < kBlock; ++b) storeAt<L>(g.levels, j + b, levels[b]);
  }
  for (; j < plan.levelCount; ++j) {
    const float* p = params(j);
    typename L::V level;
    linearSugenoLevels<L, 1>(n, input, &p, &level);
    storeAt<L>(g.levels, j, level);
  }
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
        return level < 0 ? L::all(0.0f) : sugenoRuleOutput<L>(vectorAt<L>(g.levels, level), vectorAt<L>(g.strength, r));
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

// The degree of every membership function of the plan at the group's inputs into g.table; returns
// the lanes where some degree is NaN. Flattened: the formulas and the lanes operations are
// compiled into this one loop, with only the scalar functions' out-of-line paths left as calls.
// Called per formula instead, the degree function took its sixteen lanes as a value in memory,
// written in halves and read whole (a store the load cannot take its value from), and returned
// them the same way.
template <class L>
[[gnu::flatten]] uint32_t membershipDegrees(const FastPathPlan& plan, const GroupScratch& g) {
  using V = typename L::V;
  typename L::M anyNaN = L::allFalse();
  for (int32_t m = 0; m < plan.membershipCount; ++m) {
    const FastMembership& f = plan.memberships[m];
    const V degree = membershipDegree<L>(f.type, f.constants, vectorAt<L>(g.x, f.input));
    anyNaN = L::either(anyNaN, L::isnan(degree));
    storeAt<L>(g.table, m, degree);
  }
  return L::lanes(anyNaN);
}

// Evaluates rows r0 ... r0 + lanes - 1 into g.y (lanes past the group repeat its last row).
template <class L>
GroupOutcome evaluateGroup(const FastPathPlan& plan, const GroupScratch& g, int32_t r0, int32_t lanes) {
  using V = typename L::V;
  using M = typename L::M;
  const V zero = L::all(0.0f), one = L::all(1.0f);
  uint32_t reported = 0;  // lanes whose rows report a diagnostic
  const int64_t rowStride = plan.inputRowStride;
  for (int32_t k = 0; k < plan.numInputs; ++k) {
    const float* column = plan.inputs + static_cast<int64_t>(k) * plan.inputColumnStride + r0 * rowStride;
    V v;
    if (lanes == kFastPathLanes && rowStride == 1) {
      v = L::load(column);
    } else {
      alignas(32) float padded[kFastPathLanes];
      for (int32_t i = 0; i < kFastPathLanes; ++i) padded[i] = column[(i < lanes ? i : lanes - 1) * rowStride];
      v = L::load(padded);
    }
    if (plan.testRanges) {
      const float* range = plan.inputRanges + 2 * static_cast<int64_t>(k);
      reported |= L::lanes(outOfRange<L>(v, range[0], range[1]));
    }
    storeAt<L>(g.x, k, v);
  }

  const bool anyNaN = membershipDegrees<L>(plan, g) != 0;
  for (int32_t i = 0; i < plan.complementCount; ++i) {
    storeAt<L>(g.table, plan.membershipCount + i, antecedentComplement<L>(vectorAt<L>(g.table, plan.complementOf[i])));
  }
  storeAt<L>(g.table, plan.oneEntry, one);
  storeAt<L>(g.table, plan.zeroEntry, zero);

  // Without NaN degrees in the group, the min and max steps need not look at NaN.
  const V S = anyNaN ? fireRules<L, NaNOperands::possible>(plan, g)
                                    : fireRules<L, NaNOperands::notInCurrent>(plan, g);
  const M fired = someRuleFired<L>(S);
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
      if (plan.methods.defuzz == DefuzzVariant::centroid && plan.ns <= kSummationBlock) {
        // The centroid's sums are taken as the set is formed, so that their chains overlap
        // with the aggregation.
        CentroidSums<L> sums{plan.samplePoints + static_cast<int64_t>(o) * plan.ns, zero, zero};
        reference |= aggregate<L>(plan, g, o, sums);
        y = centroidOfSums<L>(sums.x, plan.ns, sums.A, sums.P, &empty);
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
      y = sugenoOnePointValue<L>(plan.methods.defuzz, vectorAt<L>(g.y, o), S);
    }
    y = L::select(fired, y, L::all(plan.outputMidpoints[o]));
    reference |= L::lanes(L::isnan(y));
    storeAt<L>(g.y, o, y);
  }
  return {reference, reported};
}

// Evaluates the plan's rows group by group into crisp (output o of row r at
// crisp[r * crispRowStride + o * crispColumnStride]). Lanes whose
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
      const int64_t rowStride = plan.crispRowStride;
      float* out = crisp + static_cast<int64_t>(o) * plan.crispColumnStride + r0 * rowStride;
      const float* y = g.y + static_cast<int64_t>(o) * kFastPathLanes;
      if (redo == 0 && lanes == kFastPathLanes && rowStride == 1) {
        L::store(out, L::load(y));
        continue;
      }
      for (int32_t i = 0; i < lanes; ++i) {
        if (((redo >> i) & 1u) == 0) out[i * rowStride] = y[i];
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

}  // namespace VONDREL_ISA
}  // namespace vondrel
