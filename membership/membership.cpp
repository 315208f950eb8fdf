// Temporary stand-ins until the membership functions land.
#include "membership/membership.h"

#include "host/not_built_yet.h"

namespace vondrel {

// Calls to these functions end in raiseNotBuilt with their arguments unread; it must never return,
// because the value-returning ones have no return statement.
int32_t builtInMembershipParameterCount(const CharArray*) { raiseNotBuilt("membership dispatch"); }
float evaluateCommonMembershipFcn(const CharArray*, float, const SingleArray*) { raiseNotBuilt("membership dispatch"); }
void evaluateCommonMembershipFcn(const CharArray*, const SingleArray*, const SingleArray*, SingleArray*) {
  raiseNotBuilt("membership dispatch");
}
// sampling.cpp defines this same signature, so a program can link only one of the two.
void createMamdaniOutputMFCacheNH(const VariableArray*, double, double, SingleArray*, SingleArray*) {
  raiseNotBuilt("output membership sampling");
}

}  // namespace vondrel
