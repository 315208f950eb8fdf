// The fast path's per-call plan: the system's rules turned into a degree table and rule
// programs, the sampled rows its consequents read with the merged min-max groups, and the Sugeno
// levels, all read from the system and the tables the driver prepared.
#include "engine/fast_path/plan.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "boundary/module_context.h"
#include "diagnostics/diagnostics.h"
#include "membership/builtin_types.h"
#include "model/combination_steps.h"
#include "output/defuzzifiers.h"
#include "output/output.h"

namespace vondrel {

namespace {

// Any other mode makes this false, which switches the matching test or report off in the plan.
bool reports(uint8_t mode) { return mode == kDiagnosticWarning || mode == kDiagnosticError; }

// Any type text other than "mamdani" sends the system down the Sugeno branch of buildFastPathPlan.
bool isMamdani(const FuzzySystem* fis) { return textEquals(fis->type, "mamdani"); }

// Receives the address of the slot rather than the buffer, so it can null the slot after freeing.
// That makes a second release harmless: after releaseAll, a cleanup registered by take finds null
// and does nothing.
void releaseBuffer(void* slot) {
  void** buffer = static_cast<void**>(slot);
  if (*buffer != nullptr) hostFree(moduleContext(), *buffer);
  *buffer = nullptr;
}

}  // namespace

// The zero fill is part of the contract. The planning functions use 0 or null as "not set yet" in
// their mark, row and function tables and never clear them first. The host is given the address
// inside slots, so a PlanBuffers must not be moved or copied while its cleanups are registered.
void* PlanBuffers::take(int64_t count, size_t size) {
  HostContext ctx = moduleContext();
  // buildFastPathPlan takes at most 20 of the 32 slots: 3 itself, 8 in planRules and 9 in a merged
  // planMamdani. A new table in any of them counts against the rest.
  if (used == kCapacity) {
    const char* args[] = {"the fast path's plan needs more buffers than it has slots for"};
    hostRaiseError(ctx, "vondrel:internal:planBuffers", 1, args);
  }
  void** slot = &slots[used++];
  *slot = hostAllocZeroed(ctx, static_cast<size_t>(count > 0 ? count : 1), size);
  hostPushCleanup(ctx, slot, &releaseBuffer);
  return *slot;
}

// Nulls the slots but leaves used as it is, so released slots are not handed out again.
void PlanBuffers::releaseAll() {
  for (int32_t i = 0; i < used; ++i) releaseBuffer(&slots[i]);
}

FastMembership fastMembership(BuiltInMembershipType type, int32_t input, const float* params) {
  return {type, input, membershipConstants(type, params)};
}

// Adds up the fields of both kinds of system, while the planning functions set only those of their
// own kind, and maxGroups only when merging. The plan must therefore start out zeroed. With 2
// inputs, a table of 8, 4 rules, ns = 101, 3 groups, no levels and 1 output, the sum is 2 + 8 + 4
// + 101 + 3 + 0 + 2 + 1 = 121 vectors.
int64_t fastPathScratchVectors(const FastPathPlan& plan) {
  return static_cast<int64_t>(plan.numInputs) + plan.tableSize + plan.numRules + plan.ns + plan.maxGroups +
         plan.levelCount + 2 * static_cast<int64_t>(plan.numOutputs) + 1;
}

namespace {

// The degree table and rule programs shared by both kinds of system.
void planRules(const FastPathCall& call, PlanBuffers& buffers, FastPathPlan& plan) {
  const FuzzySystem* fis = call.fis;
  const int32_t nIn = plan.numInputs;
  const int32_t nRules = plan.numRules;
  // The last input's offset plus its own function count, for example 3 + 2 = 5. This needs at
  // least one input.
  const auto totalMFs = static_cast<int64_t>(call.inputMFOffset->data[nIn - 1]) + fis->input->data[nIn - 1].mf->size[1];

  // Which cache positions the rules read plainly and complemented.
  int32_t* plainEntry = buffers.take<int32_t>(totalMFs);
  // Both arrays serve twice: first as 0/1 marks, then holding the table entry plus 1, so that 0
  // still means "not read".
  int32_t* complementEntry = buffers.take<int32_t>(totalMFs);
  for (int32_t r = 0; r < nRules; ++r) {
    const float* antecedent = fis->rule->data[r].antecedent->data;
    for (int32_t k = 0; k < nIn; ++k) {
      const float m = std::fabs(antecedent[k]);
      // The sign of an antecedent value asks for the complement and its magnitude selects the
      // function; 0 means the rule does not read this input.
      if (m == 0.0f) continue;
      const int64_t p = membershipPosition(call.inputMFOffset->data[k], m);
      (antecedent[k] < 0.0f ? complementEntry : plainEntry)[p] = 1;
    }
  }
  // Membership entries in cache order; a complemented function is evaluated too.
  for (int64_t p = 0; p < totalMFs; ++p) {
    // The complement is formed from the plain degree, so that degree needs an entry even when no
    // rule reads it plainly.
    if (complementEntry[p] != 0) plainEntry[p] = 1;
  }
  FastMembership* memberships = buffers.take<FastMembership>(totalMFs);
  int32_t count = 0;
  for (int32_t k = 0; k < nIn; ++k) {
    const MembershipFunctionArray* mf = fis->input->data[k].mf;
    const auto offset = static_cast<int64_t>(call.inputMFOffset->data[k]);
    for (int32_t j = 0; j < mf->size[1]; ++j) {
      if (plainEntry[offset + j] == 0) continue;
      // The lookup result is cast without a test, so every function a rule reads must already be
      // known to have a built-in type.
      const auto type = static_cast<BuiltInMembershipType>(findBuiltInMembershipType(mf->data[j].type));
      memberships[count] = fastMembership(type, k, mf->data[j].params->data);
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
    // Never negative, because the loop over complementEntry above marked the plain function, which
    // then received an entry.
    complementOf[complements] = plainEntry[p] - 1;
    complementEntry[p] = count + complements + 1;
    ++complements;
  }
  plan.complementCount = complements;
  plan.complementOf = complementOf;
  // Suppose positions 0, 1 and 4 are read and 4 is also complemented. The functions take entries
  // 0, 1 and 2, the complement takes entry 3 with complementOf[0] = 2, the neutral 1 is entry 4,
  // the neutral 0 is entry 5, and tableSize is 6.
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
    // Only a connection of exactly 1 is an "and"; every other value puts the rule among the "or"
    // rules.
    const bool isAnd = rule.connection == 1.0f;
    (isAnd ? andRules[ands++] : orRules[ors++]) = r;
    weights[r] = rule.weight;
    for (int32_t k = 0; k < nIn; ++k) {
      const float a = rule.antecedent->data[k];
      const float m = std::fabs(a);
      int32_t entry;
      if (m == 0.0f) {
        // An unread input points at the degree that leaves the combination unchanged: min(0.4, 1)
        // and max(0.4, 0) are both 0.4.
        entry = isAnd ? plan.oneEntry : plan.zeroEntry;
      } else {
        const int64_t p = membershipPosition(call.inputMFOffset->data[k], m);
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
}

// Whether a sampled row may take part in merged min-max aggregation: no NaN and no -0 degree.
bool mergeable(const float* row, int32_t ns) {
  // Merging rests on max(min(a, d), min(b, d)) being equal to min(max(a, b), d). With NaN or zeros
  // of differing sign, the result of min and max can depend on operand order, so one such degree
  // rules the row out. The signbit test is needed because -0 == 0 is true.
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
  const int64_t M = call.outputMFCache->size[0];
  plan.ns = ns;
  plan.samplePoints = call.samplePointRows;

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
        // Plain and complemented uses of one function get separate keys. With M = 6, position 2
        // has key 2 plainly and key 8 complemented.
        const int64_t key = membershipPosition(call.outputMFOffset->data[o], c) + (entry < 0.0f ? M : 0);
        // Ids are stored from 1 because 0 means "no row yet". Rules with the same key share one
        // sampled row.
        if (rowId[key] == 0) rowId[key] = ++rows;
        id = rowId[key] - 1;
      }
      ruleRow[static_cast<int64_t>(o) * nRules + r] = id;
    }
  }
  float* sampled = buffers.take<float>(static_cast<int64_t>(rows) * ns);
  bool allMergeable = true;
  // Walks the keys in order, though ids were given in order of first use; rowId says where each
  // row belongs.
  for (int64_t key = 0; key < 2 * M; ++key) {
    if (rowId[key] == 0) continue;
    float* row = sampled + static_cast<int64_t>(rowId[key] - 1) * ns;
    const int64_t m = key < M ? key : key - M;
    for (int32_t s = 0; s < ns; ++s) {
      // The cache holds the samples of one function M floats apart; copying makes them contiguous
      // in the row.
      const float mu = call.outputMFCache->data[m + s * M];
      row[s] = key < M ? mu : consequentComplement<ScalarLanes>(mu);
    }
    // One unsuitable row turns merging off for all outputs, and later rows are then not checked.
    allMergeable = allMergeable && mergeable(row, ns);
  }
  plan.sampledRows = sampled;
  plan.ruleRow = ruleRow;

  plan.merged = plan.methods.implication == ImplicationMethod::min && plan.methods.aggregation == AggregationMethod::max &&
                allMergeable;
  // Without merging the group tables stay unset, so they may be read only when plan.merged is
  // true. ruleRow is filled either way.
  if (!plan.merged) return;
  // Groups of rules reading the same row, per output; the rules of a group in rule order.
  int32_t* groupStart = buffers.take<int32_t>(nOut + 1);
  // A rule joins at most one group per output, so nOut * nRules bounds both the groups and the
  // rules placed in them.
  int32_t* groupRow = buffers.take<int32_t>(static_cast<int64_t>(nOut) * nRules);
  int32_t* groupRuleStart = buffers.take<int32_t>(static_cast<int64_t>(nOut) * nRules + 1);
  int32_t* groupRules = buffers.take<int32_t>(static_cast<int64_t>(nOut) * nRules);
  int32_t* zeroColumn = buffers.take<int32_t>(nOut);
  // A 0/1 flag for each row, telling whether the current output already has a group for it; it
  // holds no group number.
  int32_t* groupOfRow = buffers.take<int32_t>(rows);
  int32_t groups = 0, placed = 0;
  plan.maxGroups = 0;
  for (int32_t o = 0; o < nOut; ++o) {
    groupStart[o] = groups;
    const int32_t* rowOf = ruleRow + static_cast<int64_t>(o) * nRules;
    for (int32_t r = 0; r < nRules; ++r) {
      // A rule that does not act on this output joins no group; only zeroColumn records it.
      if (rowOf[r] < 0) {
        zeroColumn[o] = 1;
        continue;
      }
      if (groupOfRow[rowOf[r]] != 0) continue;
      // A new group: its row and every rule of this output that reads it.
      groupOfRow[rowOf[r]] = 1;
      groupRow[groups] = rowOf[r];
      groupRuleStart[groups] = placed;
      // Starting at r misses nothing, since an earlier rule with this row would have opened the
      // group itself. For rowOf = {2, 0, 2, -1}, the first group has row 2 with rules 0 and 2, the
      // second has row 0 with rule 1, and groupRuleStart runs 0, 2, 3.
      for (int32_t q = r; q < nRules; ++q) {
        if (rowOf[q] == rowOf[r]) groupRules[placed++] = q;
      }
      ++groups;
    }
    // Clears just the flags this output set, so the next output starts with none.
    for (int32_t g = groupStart[o]; g < groups; ++g) groupOfRow[groupRow[g]] = 0;
    if (groups - groupStart[o] > plan.maxGroups) plan.maxGroups = groups - groupStart[o];
  }
  // The closing bounds let the last output and the last group be read as [start, next start) like
  // the others.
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
    // The -1 for a rule that does not act on the output is carried through to ruleLevel.
    return c == 0.0f ? -1 : membershipPosition(call.outputMFOffset->data[o], c);
  };
  // Numbered over all outputs; a level's function is at its position in its output's list.
  int32_t* levelOf = buffers.take<int32_t>(totalMFs);
  // An entry left null marks a function no rule reads; it gets no level.
  const MembershipFunction** function = buffers.take<const MembershipFunction*>(totalMFs);
  for (int32_t o = 0; o < nOut; ++o) {
    const auto offset = static_cast<int64_t>(call.outputMFOffset->data[o]);
    for (int32_t r = 0; r < nRules; ++r) {
      const int64_t i = levelPosition(r, o);
      if (i >= 0) function[i] = &fis->output->data[o].mf->data[i - offset];
    }
  }
  float* params = buffers.take<float>(totalMFs * (nIn + 1));
  int32_t levels = 0;
  // Two passes put the constants first. If function 0 is linear, 1 and 3 are constant and 2 is
  // unread, then 1 and 3 become levels 0 and 1 and function 0 becomes level 2, with
  // constantLevelCount = 2.
  for (bool constants : {true, false}) {
    for (int64_t i = 0; i < totalMFs; ++i) {
      if (function[i] == nullptr || isConstantLevel(function[i]->type) != constants) continue;
      // Every level occupies nIn + 1 floats. A constant copies just its one value and the rest
      // stay zero, while a linear function must supply all nIn + 1.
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

// The counts and methods are set first because the planning functions read them from plan. The
// plan also borrows the defuzzification name, the options and the sample points, so the system and
// the call's data must outlive it, as must buffers.
void buildFastPathPlan(const FastPathCall& call, PlanBuffers& buffers, FastPathPlan& plan) {
  const FuzzySystem* fis = call.fis;
  const DiagnosticOptions* options = call.diagnostics;
  plan.numInputs = fis->input->size[1];
  plan.numOutputs = fis->output->size[1];
  plan.numRules = fis->rule->size[1];
  plan.mamdani = isMamdani(fis);
  plan.methods = call.methods;
  plan.defuzzMethod = fis->defuzzMethod;
  plan.diagnostics = options;

  plan.testRanges = reports(options->OutOfRangeInputValue);
  plan.reportNoRuleFired = reports(options->NoRuleFired);
  plan.reportEmptySet = plan.mamdani && reports(options->EmptyOutputFuzzySet) &&
                        (call.methods.defuzz == DefuzzVariant::centroid || call.methods.defuzz == DefuzzVariant::bisector);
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
    midpoints[o] = rangeMidpoint(lo, hi);
  }
  plan.outputRanges = outputRanges;
  plan.outputMidpoints = midpoints;

  planRules(call, buffers, plan);
  if (plan.mamdani) {
    planMamdani(call, buffers, plan);
  } else {
    planSugeno(call, buffers, plan);
  }
}

// Touches only the row fields, so a plan built once can be pointed at one block after another.
void setFastPathRows(FastPathPlan& plan, const CoreBlock& block) {
  plan.inputs = block.inputs;
  plan.inputRowStride = block.inputRowStride;
  plan.inputColumnStride = block.inputColumnStride;
  plan.crispRowStride = block.crispRowStride;
  plan.crispColumnStride = block.crispColumnStride;
  plan.numRows = block.rows;
  // With 0 or 1 rows the count is 0, never negative; 100 rows give 99.
  plan.rowCount = block.rows > 1 ? block.rows - 1 : 0;
}

void reportFastRow(const FastPathPlan& plan, const float* x, const float* total, const float* y, const float* empty,
                   int32_t lane, int32_t row) {
  // The row is set before any test, so it is in place whichever report comes first.
  hostSetRow(moduleContext(), row);
  if (plan.testRanges) {
    for (int32_t k = 0; k < plan.numInputs; ++k) {
      // Each value occupies 16 neighbouring lanes, so input 2 in lane 5 is at 2 * 16 + 5 = 37. The
      // output vectors y and empty are laid out the same way.
      const float v = x[static_cast<int64_t>(k) * kFastPathLanes + lane];
      const float* range = plan.inputRanges + 2 * static_cast<int64_t>(k);
      // Inputs, like outputs below, are numbered from 1 in the reports.
      if (outOfRange<ScalarLanes>(v, range[0], range[1])) throwOutOfRangeDiagnostic(k + 1.0, v, range, plan.diagnostics);
    }
  }
  const bool fired = someRuleFired<ScalarLanes>(total[lane]);
  for (int32_t o = 0; o < plan.numOutputs; ++o) {
    const int64_t at = static_cast<int64_t>(o) * kFastPathLanes + lane;
    if (!fired) {
      throwNoRuleFiredDiagnostic(o + 1.0, plan.outputMidpoints[o], plan.diagnostics);
    } else if (plan.reportEmptySet && empty[at] != 0.0f) {
      throwEmptyFuzzySetDiagnosticForArea(o + 1.0, 0.0f, plan.defuzzMethod, y[at], plan.diagnostics);
    }
  }
}

}  // namespace vondrel
