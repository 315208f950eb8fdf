// The peer library's engine built from the same fuzzy inference system, configured to compute what
// ours computes (same sample points, operators and weights, in double precision), and its
// evaluation over a batch of rows.
#pragma once

#include <memory>
#include <vector>

#include "include/vondrel/vondrel.h"



namespace fl {
class Engine;
class InputVariable;
class OutputVariable;
}  // namespace fl

namespace vondrel::bench {

struct PeerSystem {
  std::unique_ptr<fl::Engine> engine;
  std::vector<fl::InputVariable*> inputs;    // owned by the engine
  std::vector<fl::OutputVariable*> outputs;  // owned by the engine
  PeerSystem();
  ~PeerSystem();
  PeerSystem(PeerSystem&&) noexcept;
  PeerSystem& operator=(PeerSystem&&) noexcept;
};

// Builds the peer's engine from the system. A Mamdani output is sampled at the same
// numSamples points as ours: its range is widened by half a step at each end and the centroid's
// midpoint rule uses numSamples rectangles. The peer's comparison tolerance is set to 0 (exact,
// as ours), for the whole process. Throws std::runtime_error naming the place for what
// the peer cannot express the same way (a method or membership type without an equivalent, a
// complemented consequent, a rule with no antecedent).
PeerSystem buildPeerSystem(const SystemDescription& fis, double numSamples);

// Evaluates rows x cols inputs (column-major singles, cols at least the number of inputs) and
// writes rows x outputs crisp values, column-major, in double precision.
void evaluatePeer(PeerSystem& peer, const float* inputs, int64_t rows, int64_t cols, double* outputs);

}  // namespace vondrel::bench
