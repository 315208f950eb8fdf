// The fast path's choice, its per-call plan and the portable kernel: the system is checked for
// what the fast path can take, its rules are turned into a degree table and rule programs, and
// the rows are handed to the AVX2 kernel or to the same kernel on plain arrays.
#include "engine/fast_path/fast_path.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "model/combination_steps.h"
#include "engine/fast_path/fast_path_kernel.h"
#include "boundary/module_context.h"
#include "diagnostics/diagnostics.h"
#include "membership/builtin_types.h"
#include "membership/membership.h"

namespace vondrel {

namespace {

// The same lane operations as the AVX2 kernel's, one float at a time.
struct PortableLanes {
  struct V {
    float v[kFastPathLanes];
  };
  struct M {
    // The values must stay exactly 1 or 0, since both, either, not_ and lanes work on them as
    // bits.
    int32_t m[kFastPathLanes];  // 1 or 0
  };

  // Calls f once per lane. The one-operand operations below pass their operand twice and ignore
  // the second argument.
  template <class F>
  static V map(const V& a, const V& b, F f) {
    V r;
    for (int32_t i = 0; i < kFastPathLanes; ++i) r.v[i] = f(a.v[i], b.v[i]);
    return r;
  }
  template <class F>
  static M test(const V& a, const V& b, F f) {
    M r;
    for (int32_t i = 0; i < kFastPathLanes; ++i) r.m[i] = f(a.v[i], b.v[i]) ? 1 : 0;
    return r;
  }

  static V load(const float* p) {
    V r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
  }
  static V loadWritten(const float* p) { return load(p); }
  static void store(float* p, const V& a) { std::memcpy(p, a.v, sizeof a.v); }
  static V all(float c) {
    V r;
    for (float& x : r.v) x = c;
    return r;
  }
  static V add(const V& a, const V& b) { return map(a, b, [](float x, float y) { return x + y; }); }
  static V sub(const V& a, const V& b) { return map(a, b, [](float x, float y) { return x - y; }); }
  static V mul(const V& a, const V& b) { return map(a, b, [](float x, float y) { return x * y; }); }
  static V div(const V& a, const V& b) { return map(a, b, [](float x, float y) { return x / y; }); }
  // Negation flips the sign of a zero too, so 0 becomes -0; writing it as 0 - x would give +0.
  static V neg(const V& a) { return map(a, a, [](float x, float) { return -x; }); }
  static V abs(const V& a) { return map(a, a, [](float x, float) { return std::fabs(x); }); }
  // t < y ? t : y, and t > y ? t : y: with a NaN operand, y.
  static V min(const V& t, const V& y) { return map(t, y, [](float a, float b) { return a < b ? a : b; }); }
  // Equal operands also give y, which shows with zeros of different sign: max(-0, +0) is +0 but
  // max(+0, -0) is -0. Operand order is therefore part of the result for both min and max.
  static V max(const V& t, const V& y) { return map(t, y, [](float a, float b) { return a > b ? a : b; }); }

  static M lt(const V& a, const V& b) { return test(a, b, [](float x, float y) { return x < y; }); }
  static M le(const V& a, const V& b) { return test(a, b, [](float x, float y) { return x <= y; }); }
  static M gt(const V& a, const V& b) { return test(a, b, [](float x, float y) { return x > y; }); }
  static M ge(const V& a, const V& b) { return test(a, b, [](float x, float y) { return x >= y; }); }
  static M eq(const V& a, const V& b) { return test(a, b, [](float x, float y) { return x == y; }); }
  // This is true when either operand is NaN, whereas lt, le, gt, ge and eq are then false.
  static M ne(const V& a, const V& b) { return test(a, b, [](float x, float y) { return x != y; }); }
  static M isnan(const V& a) { return test(a, a, [](float x, float) { return std::isnan(x); }); }
  // The comparison with 0 holds for both zeros and signbit for negative numbers too, so it takes
  // the two together to single out -0.
  static M negativeZero(const V& a) {
    return test(a, a, [](float x, float) { return x == 0.0f && std::signbit(x); });
  }

  static M allTrue() {
    M r;
    for (int32_t& x : r.m) x = 1;
    return r;
  }
  static M allFalse() { return M{}; }
  static M both(const M& a, const M& b) {
    M r;
    for (int32_t i = 0; i < kFastPathLanes; ++i) r.m[i] = a.m[i] & b.m[i];
    return r;
  }
  static M either(const M& a, const M& b) {
    M r;
    for (int32_t i = 0; i < kFastPathLanes; ++i) r.m[i] = a.m[i] | b.m[i];
    return r;
  }
  // The exclusive or with 1 inverts a lane only because lanes hold 1 or 0.
  static M not_(const M& a) {
    M r;
    for (int32_t i = 0; i < kFastPathLanes; ++i) r.m[i] = a.m[i] ^ 1;
    return r;
  }
  // m ? a : b, lane by lane.
  static V select(const M& m, const V& a, const V& b) {
    V r;
    for (int32_t i = 0; i < kFastPathLanes; ++i) r.v[i] = m.m[i] != 0 ? a.v[i] : b.v[i];
    return r;
  }
  // Packs the mask with lane i at bit i: lanes 0 and 2 true give binary 101, which is 5. A result
  // of 0 means that no lane is true.
  static uint32_t lanes(const M& m) {
    uint32_t bits = 0;
    for (int32_t i = 0; i < kFastPathLanes; ++i) bits |= static_cast<uint32_t>(m.m[i]) << i;
    return bits;
  }
};

// Unset, empty and "0" count as off and other text as on, so even "false" switches a variable on.
// The null test has to come first.
bool isSet(const char* value) { return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0; }

bool reports(uint8_t mode) { return mode == kDiagnosticWarning || mode == kDiagnosticError; }

int32_t columnCount(const SingleArray* params) { return params->dimCount >= 2 ? params->size[1] : params->size[0]; }

bool processorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  // On other processors the choice falls to the portable kernel.
  return false;
#endif
}

// Whether every input membership function is built in and has no more parameters than its type
// reads: a host-evaluated function is called for every row, and six of the types warn for every
// row about surplus parameters, so either keeps the reference path.
bool inputsAreBuiltIn(const VariableArray* inputs) {
  for (int32_t k = 0; k < inputs->size[1]; ++k) {
    const MembershipFunctionArray* mf = inputs->data[k].mf;
    for (int32_t j = 0; j < mf->size[1]; ++j) {
      const int32_t count = builtInMembershipParameterCount(mf->data[j].type);
      // A negative count marks a type that is not built in. Surplus is judged by the column count:
      // a type that reads 3 parameters is refused with 4.
      if (count < 0 || columnCount(mf->data[j].params) > count) return false;
    }
  }
  return true;
}

// planRules turns whatever is not "prod" into min, so a name has to pass this test before a rule
// that uses it may be planned.
bool isAndMethod(const CharArray* name) { return textEquals(name, "min") || textEquals(name, "prod"); }
// Serves the or-method and, for a Mamdani system, the aggregation method, which accepts the same
// three names.
bool isOrMethod(const CharArray* name) {
  return textEquals(name, "max") || textEquals(name, "probor") || textEquals(name, "sum");
}

// Whether the and-method and or-method are built in where some rule uses them.
bool rulesAreBuiltIn(const FuzzySystem* fis) {
  // A method that no rule uses cannot block the fast path: if each rule has connection 1, a
  // host-defined or-method is ignored here, and the value planRules then stores for it goes with
  // an empty list of or-rules.
  bool andUsed = false, orUsed = false;
  for (int32_t r = 0; r < fis->rule->size[1]; ++r) {
    // Exactly 1 means and; other values mean or. planRules splits the rules by the same test, and
    // the two must agree.
    if (fis->rule->data[r].connection == 1.0f) {
      andUsed = true;
    } else {
      orUsed = true;
    }
  }
  return (!andUsed || isAndMethod(fis->andMethod)) && (!orUsed || isOrMethod(fis->orMethod));
}

bool isMamdani(const FuzzySystem* fis) { return textEquals(fis->type, "mamdani"); }

// Buffers of one plan, allocated through the host and registered with the current scope.
struct PlanBuffers {
  // A merged Mamdani plan is the largest user, with 21 slots: 4 taken in runFastPath, 8 in
  // planRules and 9 in planMamdani. Count again when adding a buffer.
  static constexpr int32_t kCapacity = 32;
  // The addresses of these slots are registered with the scope, so the object must not be copied,
  // moved or destroyed while that scope is open.
  void* slots[kCapacity] = {};
  int32_t used = 0;

  // Clearing the slot after freeing makes a second call on it do nothing, so a buffer may be
  // released by releaseAll and by its registered cleanup without being freed twice.
  static void release(void* slot) {
    void** buffer = static_cast<void**>(slot);
    if (*buffer != nullptr) hostFree(moduleContext(), *buffer);
    *buffer = nullptr;
  }

  // count zero-filled elements (at least one, so that the pointer is never null).
  template <class T>
  T* take(int64_t count) {
    HostContext ctx = moduleContext();
    // Tested before a slot is claimed, because a 33rd buffer would index past the array.
    if (used == kCapacity) {
      const char* args[] = {"the fast path's plan needs more buffers than it has slots for"};
      hostRaiseError(ctx, "vondrel:internal:planBuffers", 1, args);
    }
    void** slot = &slots[used++];
    *slot = hostAllocZeroed(ctx, static_cast<size_t>(count > 0 ? count : 1), sizeof(T));
    // The address of the slot is registered, not that of the buffer, so that release can see
    // whether the buffer is already gone.
    hostPushCleanup(ctx, slot, &release);
    return static_cast<T*>(*slot);
  }

  // Pointers handed out by take, and so those stored in the plan, are dead after this. The count
  // used is not reset, so the slots are not taken again.
  void releaseAll() {
    for (int32_t i = 0; i < used; ++i) release(&slots[i]);
  }
};

// The constants of one input membership function, formed as its formula forms them.
FastMembership prepareMembership(BuiltInMembershipType type, int32_t input, const SingleArray* params) {
  // Parameters and constants that a type does not set stay 0.
  FastMembership f{};
  f.type = type;
  f.input = input;
  const int32_t n = builtInEntry(type).parameterCount;
  // Copies as many parameters as the type reads, at most the four that fit in p, so params must
  // hold that many values.
  for (int32_t i = 0; i < n && i < 4; ++i) f.p[i] = params->data[i];
  const float* p = f.p;
  float* k = f.k;
  switch (type) {
    case BuiltInMembershipType::trimf:
      // Reciprocals of the widths of the two sides: p = [0 5 10] gives 0.2 and 0.2. When two
      // neighbouring points coincide the division gives an infinity, not a stop.
      k[0] = 1.0f / (p[1] - p[0]);
      k[1] = 1.0f / (p[2] - p[1]);
      break;
    case BuiltInMembershipType::trapmf:
      k[0] = 1.0f / (p[1] - p[0]);
      k[1] = 1.0f / (p[3] - p[2]);
      break;
    case BuiltInMembershipType::gaussmf:
      // The grouping fixes the rounding, so keep the order of the products. With p[0] = 2 the
      // constant is 8.
      k[0] = (p[0] * p[0]) * 2.0f;
      break;
    case BuiltInMembershipType::gbellmf:
      k[0] = 1.0f / p[0];
      break;
    case BuiltInMembershipType::sigmf:
      k[0] = -p[0];
      break;
    case BuiltInMembershipType::smf:
      // The midpoint of the rise and the reciprocal of its width: p = [2 8] gives 5 and 1/6.
      k[0] = (p[1] + p[0]) / 2.0f;
      k[1] = 1.0f / (p[1] - p[0]);
      break;
    case BuiltInMembershipType::zmf:
      k[0] = (p[0] + p[1]) / 2.0f;
      // The difference is taken the other way round from smf, so p = [2 8] gives -1/6 and the
      // constant carries the sign of the fall.
      k[1] = 1.0f / (p[0] - p[1]);
      break;
    case BuiltInMembershipType::pimf:
      // The first pair is formed like smf from p[0] and p[1], the second like zmf from p[2] and
      // p[3].
      k[0] = (p[1] + p[0]) / 2.0f;
      k[1] = 1.0f / (p[1] - p[0]);
      k[2] = (p[2] + p[3]) / 2.0f;
      k[3] = 1.0f / (p[2] - p[3]);
      break;
    case BuiltInMembershipType::gauss2mf:
      k[0] = (p[0] * p[0]) * 2.0f;
      k[1] = (p[2] * p[2]) * 2.0f;
      break;
    case BuiltInMembershipType::dsigmf:
    case BuiltInMembershipType::psigmf:
      // Both types use the same two negated factors, so it is f.type that tells them apart later.
      k[0] = -p[0];
      k[1] = -p[2];
      break;
  }
  return f;
}

// The degree table and rule programs shared by both kinds of system.
void planRules(const FastPathCall& call, PlanBuffers& buffers, FastPathPlan& plan) {
  const FuzzySystem* fis = call.fis;
  const int32_t nIn = plan.numInputs;
  const int32_t nRules = plan.numRules;
  // The last input's offset plus its own function count gives the length of the cache: inputs with
  // 3 and 2 functions have offsets 0 and 3, hence 5. This indexes input nIn - 1, so the system
  // needs at least one input.
  const auto totalMFs = static_cast<int64_t>(call.inputMFOffset->data[nIn - 1]) + fis->input->data[nIn - 1].mf->size[1];

  // Which cache positions the rules read plainly and complemented.
  int32_t* plainEntry = buffers.take<int32_t>(totalMFs);
  int32_t* complementEntry = buffers.take<int32_t>(totalMFs);
  for (int32_t r = 0; r < nRules; ++r) {
    const float* antecedent = fis->rule->data[r].antecedent->data;
    for (int32_t k = 0; k < nIn; ++k) {
      const float m = std::fabs(antecedent[k]);
      // A 0 in the antecedent means that the rule does not use this input. Otherwise the magnitude
      // picks the function and a negative sign asks for its complement.
      if (m == 0.0f) continue;
      const int64_t p = membershipPosition(call.inputMFOffset->data[k], m);
      (antecedent[k] < 0.0f ? complementEntry : plainEntry)[p] = 1;
    }
  }
  // Membership entries in cache order; a complemented function is evaluated too.
  for (int64_t p = 0; p < totalMFs; ++p) {
    if (complementEntry[p] != 0) plainEntry[p] = 1;
  }
  FastMembership* memberships = buffers.take<FastMembership>(totalMFs);
  int32_t count = 0;
  for (int32_t k = 0; k < nIn; ++k) {
    const MembershipFunctionArray* mf = fis->input->data[k].mf;
    const auto offset = static_cast<int64_t>(call.inputMFOffset->data[k]);
    for (int32_t j = 0; j < mf->size[1]; ++j) {
      // Functions that no rule reads get no entry and are not evaluated.
      if (plainEntry[offset + j] == 0) continue;
      const auto type = static_cast<BuiltInMembershipType>(findBuiltInMembershipType(mf->data[j].type));
      memberships[count] = prepareMembership(type, k, mf->data[j].params);
      // The mark is replaced by the table index plus 1, so that 0 goes on meaning "not read". The
      // first function kept is index 0 and is stored as 1.
      plainEntry[offset + j] = count + 1;
      ++count;
    }
  }
  plan.membershipCount = count;
  plan.memberships = memberships;
  int32_t* complementOf = buffers.take<int32_t>(totalMFs);
  int32_t complements = 0;
  for (int64_t p = 0; p < totalMFs; ++p) {
    if (complementEntry[p] == 0) continue;
    // The loop that numbers the plain entries must have finished: this needs their final indices,
    // and the next line needs their final count.
    complementOf[complements] = plainEntry[p] - 1;
    complementEntry[p] = count + complements + 1;
    ++complements;
  }
  plan.complementCount = complements;
  plan.complementOf = complementOf;
  // The table holds plain degrees, then complements, then a constant one and a constant zero. With
  // 4 plain entries and 1 complement, the complement is at 4, the one at 5 and the zero at 6, and
  // the size is 7.
  plan.oneEntry = count + complements;
  plan.zeroEntry = plan.oneEntry + 1;
  plan.tableSize = plan.zeroEntry + 1;

  int32_t* entries = buffers.take<int32_t>(static_cast<int64_t>(nRules) * nIn);
  float* weights = buffers.take<float>(nRules);
  int32_t* andRules = buffers.take<int32_t>(nRules);
  int32_t* orRules = buffers.take<int32_t>(nRules);
  int32_t ands = 0, ors = 0;
  for (int32_t r = 0; r < nRules; ++r) {
    const FuzzyRule& rule = fis->rule->data[r];
    const bool isAnd = rule.connection == 1.0f;
    (isAnd ? andRules[ands++] : orRules[ors++]) = r;
    weights[r] = rule.weight;
    for (int32_t k = 0; k < nIn; ++k) {
      const float a = rule.antecedent->data[k];
      const float m = std::fabs(a);
      int32_t entry;
      if (m == 0.0f) {
        // An unused input reads the value that leaves the combination unchanged: 1 under min or
        // prod, 0 under max, probor or sum. Rules then need no special case for it and all have
        // nIn entries.
        entry = isAnd ? plan.oneEntry : plan.zeroEntry;
      } else {
        const int64_t p = membershipPosition(call.inputMFOffset->data[k], m);
        // Takes off the 1 added when the entries were numbered. The first pass over the
        // antecedents marked this same position, so the stored number is not 0 here.
        entry = (a < 0.0f ? complementEntry[p] : plainEntry[p]) - 1;
      }
      entries[static_cast<int64_t>(r) * nIn + k] = entry;
    }
  }
  plan.ruleEntries = entries;
  plan.ruleWeights = weights;
  plan.andRuleCount = ands;
  plan.andRules = andRules;
  plan.orRules = orRules;
  plan.andMethod = textEquals(fis->andMethod, "prod") ? FastAnd::prod : FastAnd::min;
  plan.orMethod = textEquals(fis->orMethod, "probor") ? FastOr::probor
                  : textEquals(fis->orMethod, "sum")  ? FastOr::sum
                                                      : FastOr::max;
}

// Whether a sampled row may take part in merged min-max aggregation: no NaN and no -0 degree.
bool mergeable(const float* row, int32_t ns) {
  // Max and min give different results for NaN, or for zeros of unlike sign, when their operands
  // change places. Merging regroups the rules, so a row with such values has to keep the
  // rule-by-rule order.
  for (int32_t s = 0; s < ns; ++s) {
    if (std::isnan(row[s]) || (row[s] == 0.0f && std::signbit(row[s]))) return false;
  }
  return true;
}

// The sampled rows the consequents read (complements formed once), and the aggregation plan.
void planMamdani(const FastPathCall& call, PlanBuffers& buffers, FastPathPlan& plan) {
  const FuzzySystem* fis = call.fis;
  const int32_t nOut = plan.numOutputs;
  const int32_t nRules = plan.numRules;
  const int32_t ns = call.ns;
  // The cache is stored by column, with one row per output function and one column per sample
  // point, so sample s of function m is at m + s * M.
  const int64_t M = call.outputMFCache->size[0];
  plan.ns = ns;
  plan.samplePoints = call.samplePointRows;
  plan.implication = textEquals(fis->impMethod, "prod") ? FastImplication::prod : FastImplication::min;
  plan.aggregation = textEquals(fis->aggMethod, "probor") ? FastAggregation::probor
                     : textEquals(fis->aggMethod, "sum")  ? FastAggregation::sum
                                                          : FastAggregation::max;

  // Row ids: position m of the cache plainly at m, complemented at M + m.
  int32_t* rowId = buffers.take<int32_t>(2 * M);
  int32_t* ruleRow = buffers.take<int32_t>(static_cast<int64_t>(nOut) * nRules);
  int32_t rows = 0;
  for (int32_t o = 0; o < nOut; ++o) {
    for (int32_t r = 0; r < nRules; ++r) {
      const float entry = fis->rule->data[r].consequent->data[o];
      const float c = std::fabs(entry);
      int32_t id = -1;
      if (c != 0.0f) {
        // With M = 5, position 2 read as a complement has key 7. The two forms of one function are
        // thus separate rows.
        const int64_t key = membershipPosition(call.outputMFOffset->data[o], c) + (entry < 0.0f ? M : 0);
        // Rows are numbered from 1 at their first use, with 0 meaning none yet, so rules with the
        // same consequent share one row. The id kept in ruleRow counts from 0, and -1 stands for
        // no consequent.
        if (rowId[key] == 0) rowId[key] = ++rows;
        id = rowId[key] - 1;
      }
      ruleRow[static_cast<int64_t>(o) * nRules + r] = id;
    }
  }
  // Allocated after the loop above, when the number of distinct rows is known.
  float* sampled = buffers.take<float>(static_cast<int64_t>(rows) * ns);
  bool allMergeable = true;
  for (int64_t key = 0; key < 2 * M; ++key) {
    if (rowId[key] == 0) continue;
    float* row = sampled + static_cast<int64_t>(rowId[key] - 1) * ns;
    const int64_t m = key < M ? key : key - M;
    // Gathers samples that lie M apart in the cache into one contiguous row of ns values.
    for (int32_t s = 0; s < ns; ++s) {
      const float mu = call.outputMFCache->data[m + s * M];
      row[s] = key < M ? mu : consequentComplement(mu);
    }
    allMergeable = allMergeable && mergeable(row, ns);
  }
  plan.sampledRows = sampled;
  plan.ruleRow = ruleRow;

  // Under min and max, rules that read the same row can first be joined by the largest of their
  // strengths. For strengths 0.3 and 0.7 and a degree 0.5, max(min(0.3, 0.5), min(0.7, 0.5)) is
  // 0.5, and so is min(0.7, 0.5). Other method pairs do not allow this in general.
  plan.merged = plan.implication == FastImplication::min && plan.aggregation == FastAggregation::max && allMergeable;
  // Without merging, the group fields keep the zero values that runFastPath gave the plan.
  if (!plan.merged) return;
  // Groups of rules reading the same row, per output; the rules of a group in rule order.
  int32_t* groupStart = buffers.take<int32_t>(nOut + 1);
  int32_t* groupRow = buffers.take<int32_t>(static_cast<int64_t>(nOut) * nRules);
  int32_t* groupRuleStart = buffers.take<int32_t>(static_cast<int64_t>(nOut) * nRules + 1);
  int32_t* groupRules = buffers.take<int32_t>(static_cast<int64_t>(nOut) * nRules);
  int32_t* zeroColumn = buffers.take<int32_t>(nOut);
  // Used as a flag: 1 while the row already has a group in the current output.
  int32_t* groupOfRow = buffers.take<int32_t>(rows);
  int32_t groups = 0, placed = 0;
  plan.maxGroups = 0;
  for (int32_t o = 0; o < nOut; ++o) {
    groupStart[o] = groups;
    const int32_t* rowOf = ruleRow + static_cast<int64_t>(o) * nRules;
    for (int32_t r = 0; r < nRules; ++r) {
      // A rule without a consequent here joins no group; the output just notes that it has such a
      // rule.
      if (rowOf[r] < 0) {
        zeroColumn[o] = 1;
        continue;
      }
      if (groupOfRow[rowOf[r]] != 0) continue;
      // A new group: its row and every rule of this output that reads it.
      groupOfRow[rowOf[r]] = 1;
      groupRow[groups] = rowOf[r];
      groupRuleStart[groups] = placed;
      // Starting at r misses nothing, because an earlier rule with this row would already have
      // opened the group. Rules reading rows 0, 1, 0 and none give groupRules 0, 2, 1 with starts
      // 0, 2, 3, and zeroColumn set.
      for (int32_t q = r; q < nRules; ++q) {
        if (rowOf[q] == rowOf[r]) groupRules[placed++] = q;
      }
      ++groups;
    }
    // Clears just the flags that this output set, which readies them for the next output.
    for (int32_t g = groupStart[o]; g < groups; ++g) groupOfRow[groupRow[g]] = 0;
    if (groups - groupStart[o] > plan.maxGroups) plan.maxGroups = groups - groupStart[o];
  }
  // The closing bounds of the last output and of the last group.
  groupStart[nOut] = groups;
  groupRuleStart[groups] = placed;
  plan.groupStart = groupStart;
  plan.groupRow = groupRow;
  plan.groupRuleStart = groupRuleStart;
  plan.groupRules = groupRules;
  plan.zeroColumn = zeroColumn;
}

// The Sugeno levels the consequents read (constants first), and which one each rule reads for
// each output.
void planSugeno(const FastPathCall& call, PlanBuffers& buffers, FastPathPlan& plan) {
  const FuzzySystem* fis = call.fis;
  const int32_t nOut = plan.numOutputs;
  const int32_t nRules = plan.numRules;
  const int32_t nIn = plan.numInputs;
  int64_t totalMFs = 0;
  for (int32_t o = 0; o < nOut; ++o) totalMFs += fis->output->data[o].mf->size[1];
  const auto levelPosition = [&](int32_t r, int32_t o) -> int64_t {
    const float c = fis->rule->data[r].consequent->data[o];
    return c == 0.0f ? -1 : membershipPosition(call.outputMFOffset->data[o], c);
  };
  // Numbered over all outputs; a level's function is at its position in its output's list.
  int32_t* levelOf = buffers.take<int32_t>(totalMFs);
  // Entries stay null for functions that no rule reads, and the numbering below skips those.
  const MembershipFunction** function = buffers.take<const MembershipFunction*>(totalMFs);
  for (int32_t o = 0; o < nOut; ++o) {
    const auto offset = static_cast<int64_t>(call.outputMFOffset->data[o]);
    for (int32_t r = 0; r < nRules; ++r) {
      const int64_t i = levelPosition(r, o);
      if (i >= 0) function[i] = &fis->output->data[o].mf->data[i - offset];
    }
  }
  // Each level has a stride of nIn + 1 values. A constant fills just the first, and the rest stay
  // 0 from the allocation.
  float* params = buffers.take<float>(totalMFs * (nIn + 1));
  int32_t levels = 0;
  // Two passes put the constants in front, so levels below constantLevelCount are constants.
  // Functions of type linear, constant, constant, all of them read, are numbered 2, 0, 1.
  for (bool constants : {true, false}) {
    for (int64_t i = 0; i < totalMFs; ++i) {
      // Any type other than "constant" is taken in the second pass and must have nIn + 1
      // parameters to copy.
      if (function[i] == nullptr || textEquals(function[i]->type, "constant") != constants) continue;
      std::memcpy(params + static_cast<int64_t>(levels) * (nIn + 1), function[i]->params->data,
                  static_cast<size_t>(constants ? 1 : nIn + 1) * sizeof(float));
      levelOf[i] = levels++;
    }
    if (constants) plan.constantLevelCount = levels;
  }
  int32_t* ruleLevel = buffers.take<int32_t>(static_cast<int64_t>(nOut) * nRules);
  for (int32_t o = 0; o < nOut; ++o) {
    for (int32_t r = 0; r < nRules; ++r) {
      const int64_t i = levelPosition(r, o);
      ruleLevel[static_cast<int64_t>(o) * nRules + r] = i < 0 ? -1 : levelOf[i];
    }
  }
  plan.levelCount = levels;
  plan.levelParams = params;
  plan.ruleLevel = ruleLevel;
}

}  // namespace

// The reference-path variable is looked at first and so overrides the kernel variable. The tests
// here are what lets the planning functions assume built-in types and methods.
FastPathKernel chooseFastPathKernel(const FastPathCall& call) {
  if (isSet(std::getenv(kReferencePathVariable))) return FastPathKernel::none;
  const FuzzySystem* fis = call.fis;
  if (call.variant == DefuzzVariant::custom) return FastPathKernel::none;
  if (!inputsAreBuiltIn(fis->input) || !rulesAreBuiltIn(fis)) return FastPathKernel::none;
  // Implication and aggregation are tested for Mamdani systems alone, as planSugeno reads neither.
  if (isMamdani(fis)) {
    const bool implication = textEquals(fis->impMethod, "min") || textEquals(fis->impMethod, "prod");
    if (!implication || !isOrMethod(fis->aggMethod)) return FastPathKernel::none;
  }
  const char* kernel = std::getenv(kFastKernelVariable);
  // "portable" is the one value acted on. Other values leave the decision to the processor test,
  // so the variable cannot force AVX2 where it is not supported.
  if (kernel != nullptr && std::strcmp(kernel, "portable") == 0) return FastPathKernel::portable;
  return processorHasAvx2() ? FastPathKernel::avx2 : FastPathKernel::portable;
}

// Returns how many leading rows were taken; the caller has to evaluate the rows after them. When
// the fast path is refused the result is 0 and crispOutputs is untouched.
int32_t runFastPath(const FastPathCall& call, SingleArray* crispOutputs, ReferenceRow reference) {
  const FastPathKernel kernel = chooseFastPathKernel(call);
  if (kernel == FastPathKernel::none) return 0;
  const FuzzySystem* fis = call.fis;
  const DiagnosticOptions* options = call.diagnostics;
  HostContext ctx = moduleContext();
  hostEnterScope(ctx);
  PlanBuffers buffers;

  FastPathPlan plan{};
  plan.inputs = call.inputs->data;
  // With 10 rows the rowCount set below is 9; with 1 row or none it is 0. The last row is thus
  // left to the caller.
  plan.numRows = call.inputs->size[0];
  // The plan is built even when there is no row to take, so that a call's allocations do not
  // depend on its row count.
  plan.rowCount = plan.numRows > 1 ? plan.numRows - 1 : 0;
  plan.numInputs = fis->input->size[1];
  plan.numOutputs = fis->output->size[1];
  plan.numRules = fis->rule->size[1];
  plan.mamdani = isMamdani(fis);
  plan.variant = call.variant;
  plan.defuzzMethod = fis->defuzzMethod;
  plan.diagnostics = options;

  plan.testRanges = reports(options->OutOfRangeInputValue);
  plan.reportNoRuleFired = reports(options->NoRuleFired);
  // Limited to the two methods for which the empty-set report can be made at all, so no flag is
  // raised for other methods.
  plan.reportEmptySet = plan.mamdani && reports(options->EmptyOutputFuzzySet) &&
                        (call.variant == DefuzzVariant::centroid || call.variant == DefuzzVariant::bisector);
  float* inputRanges = buffers.take<float>(2 * static_cast<int64_t>(plan.numInputs));
  for (int32_t k = 0; k < plan.numInputs; ++k) {
    inputRanges[2 * k] = fis->input->data[k].range[0];
    inputRanges[2 * k + 1] = fis->input->data[k].range[1];
  }
  plan.inputRanges = inputRanges;
  float* outputRanges = buffers.take<float>(2 * static_cast<int64_t>(plan.numOutputs));
  float* midpoints = buffers.take<float>(plan.numOutputs);
  for (int32_t o = 0; o < plan.numOutputs; ++o) {
    const float lo = fis->output->data[o].range[0], hi = fis->output->data[o].range[1];
    outputRanges[2 * o] = lo;
    outputRanges[2 * o + 1] = hi;
    // A range of [0 10] gives 5, the value named in the report when no rule fires.
    midpoints[o] = (lo + hi) / 2.0f;
  }
  plan.outputRanges = outputRanges;
  plan.outputMidpoints = midpoints;

  // The counts above must be set first, since the planning functions size their tables from them.
  planRules(call, buffers, plan);
  if (plan.mamdani) {
    planMamdani(call, buffers, plan);
  } else {
    planSugeno(call, buffers, plan);
  }
  // Taken last because its size depends on the finished plan, including ns and the groups. Under
  // Sugeno ns is still 0, which adds nothing.
  plan.scratch = buffers.take<float>(fastkernel::scratchVectors<PortableLanes>(plan) * kFastPathLanes + plan.ns);

  if (kernel == FastPathKernel::avx2) {
    runFastGroupsAvx2(plan, crispOutputs->data, reference);
  } else {
    runFastGroupsPortable(plan, crispOutputs->data, reference);
  }
  // The kernels are done with the plan by now. The slots are null after this, so a cleanup still
  // registered for them finds nothing to free.
  buffers.releaseAll();
  hostLeaveScope(ctx);
  return plan.rowCount;
}

// Makes the reports of one lane: first the inputs out of range, then one pass over the outputs.
// The arrays x, y and empty hold kFastPathLanes values per input or output, so item k of the lane
// is at k * kFastPathLanes + lane.
void reportFastRow(const FastPathPlan& plan, const float* x, const float* total, const float* y, const float* empty,
                   int32_t lane, int32_t row) {
  // Set before the reports, so that the host has the row when they are made.
  hostSetRow(moduleContext(), row);
  if (plan.testRanges) {
    for (int32_t k = 0; k < plan.numInputs; ++k) {
      const float v = x[static_cast<int64_t>(k) * kFastPathLanes + lane];
      const float* range = plan.inputRanges + 2 * static_cast<int64_t>(k);
      // A NaN input fails both comparisons and is not reported. Adding 1.0 makes the number count
      // from 1 and passes it as a double.
      if (v < range[0] || v > range[1]) throwOutOfRangeDiagnostic(k + 1.0, v, range, plan.diagnostics);
    }
  }
  const bool fired = !(total[lane] == 0.0f);  // a NaN total counts as fired
  for (int32_t o = 0; o < plan.numOutputs; ++o) {
    const int64_t at = static_cast<int64_t>(o) * kFastPathLanes + lane;
    // When nothing fired, each output gets this report in place of the empty-set one. The mode is
    // left to the report, which receives the options.
    if (!fired) {
      throwNoRuleFiredDiagnostic(o + 1.0, plan.outputMidpoints[o], plan.diagnostics);
    } else if (plan.reportEmptySet && empty[at] != 0.0f) {
      // The flag already says that the sum of the degrees was 0, so 0 is passed as the area
      // without forming the sum again.
      throwEmptyFuzzySetDiagnosticForArea(o + 1.0, 0.0f, plan.defuzzMethod, y[at], plan.diagnostics);
    }
  }
}

void runFastGroupsPortable(const FastPathPlan& plan, float* crisp, ReferenceRow reference) {
  fastkernel::runGroups<PortableLanes>(plan, crisp, reference);
}

void fastMembershipValuesPortable(const FastMembership& f, const float* x, int32_t n, float* y) {
  fastkernel::membershipValues<PortableLanes>(f, x, n, y);
}

void fastMembershipValues(FastPathKernel kernel, int32_t type, const float* params, const float* x, int32_t n,
                          float* y) {
  // Wraps the caller's parameters without copying them. The const_cast is there for the field's
  // type; prepareMembership just reads the data and does not look at the sizes, which are left at
  // 0.
  SingleArray row{const_cast<float*>(params), nullptr, 0, 0, false};
  const FastMembership f = prepareMembership(static_cast<BuiltInMembershipType>(type), 0, &row);
  // The processor is asked again because the kernel is the caller's choice here; without AVX2 the
  // portable version runs instead.
  if (kernel == FastPathKernel::avx2 && processorHasAvx2()) {
    fastMembershipValuesAvx2(f, x, n, y);
  } else {
    fastMembershipValuesPortable(f, x, n, y);
  }
}

}  // namespace vondrel
