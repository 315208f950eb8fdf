// The standalone host's own membership functions, for the shapes of fuzzylite's term classes that
// the core does not build in: binarymf, concavemf, cosinemf, discretemf and spikemf
// (soundness/host_membership.h names them and their parameters). The core calls them through
// "invoke" as it calls any type it does not build in, with a point (or a row of points) and the
// parameter row, and each returns one degree per point.
//
// The formulas are those of numerics/host_shapes.h, in single precision with one rounding per
// operation; a NaN point gives NaN. The break points are exact: a degree of 0, of the height or
// of a point's own value where the shape has its corners.
#include <cmath>
#include <limits>
#include <span>

#include "numerics/exact_math.h"
#include "numerics/host_shapes.h"
#include "runtime/host_state.h"
#include "soundness/host_membership.h"

namespace vondrel::runtime {

namespace {

using Inputs = std::span<const ValuePtr>;
using Results = std::vector<ValuePtr>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The degree of each type at a point that is not NaN, from its checked parameter row: the bodies
// of numerics/host_shapes.h, which controllers written by export-c copy too.
using Degree = float (*)(float, const float*, size_t);

// The function of one type: checks its two inputs, a point row and the parameter row (single
// precision, as the core passes them), and returns one degree per point in the points' shape.
Results evaluateShape(const soundness::HostMembershipType& type, Degree degree, Inputs inputs) {
  const std::string name(type.name);
  if (inputs.size() != 2)
    throw HostError(kBadArgument, name + ": expected the points and the parameters, given " +
                                      std::to_string(inputs.size()) + " inputs");
  for (const ValuePtr& v : inputs)
    if (v->cls() != HostClass::Single || v->isComplex())
      throw HostError(kBadArgument, name + ": expected real single-precision values, found " + describeValue(*v));
  const std::span<const float> params(inputs[1]->as<float>(), inputs[1]->numel());
  if (const std::string problem = soundness::hostMembershipParameterProblem(type, params); !problem.empty())
    throw HostError(kBadArgument, problem);
  const Value& points = *inputs[0];
  ValuePtr out = Value::make(HostClass::Single, points.dims());
  const float* x = points.as<float>();
  float* y = out->as<float>();
  for (size_t k = 0; k < points.numel(); ++k) y[k] = std::isnan(x[k]) ? kNaN : degree(x[k], params.data(), params.size());
  return {out};
}

template <const std::string_view& Name, Degree degree>
Results shapeFunction(int, Inputs inputs) {
  return evaluateShape(*soundness::hostMembershipType(Name), degree, inputs);
}

}  // namespace

void registerMembershipFunctions(Host& host) {
  host.registerFunction(std::string(soundness::kBinaryType), shapeFunction<soundness::kBinaryType, vondrel_hs_binary>);
  host.registerFunction(std::string(soundness::kConcaveType), shapeFunction<soundness::kConcaveType, vondrel_hs_concave>);
  host.registerFunction(std::string(soundness::kCosineType), shapeFunction<soundness::kCosineType, vondrel_hs_cosine>);
  host.registerFunction(std::string(soundness::kDiscreteType), shapeFunction<soundness::kDiscreteType, vondrel_hs_discrete>);
  host.registerFunction(std::string(soundness::kSpikeType), shapeFunction<soundness::kSpikeType, vondrel_hs_spike>);
}

}  // namespace vondrel::runtime
