// An evaluation written as one JSON object.
#include "io/evaluation_output.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/matrix_output.h"

namespace vondrel::io {

namespace {

// A text as a JSON string, with escapes; bytes that are not UTF-8 are replaced.
std::string jsonString(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void writeEvaluationJson(std::ostream& out, const Evaluation& evaluation) {
  out << "{\n";
  for (size_t k = 0; k < kResultKinds; ++k) {
    const auto kind = static_cast<ResultKind>(k);
    if (!evaluation.has(kind)) continue;
    out << "  \"" << kResultNames[k] << "\": ";
    writeJsonMatrix(out, evaluation.result(kind), kind == ResultKind::ruleFiringStrengths);
    out << ",\n";
  }
  out << "  \"warnings\": [";
  const std::vector<Warning>& warnings = evaluation.warnings();
  // Each identifier's JSON text once.
  std::vector<std::string> identifiers;
  std::unordered_map<std::string_view, size_t> identifierAt;
  for (size_t i = 0; i < warnings.size(); ++i) {
    const Warning& w = warnings[i];
    auto [at, added] = identifierAt.try_emplace(w.identifier, identifiers.size());
    if (added) identifiers.push_back(jsonString(w.identifier));
    out << (i ? ",\n    " : "\n    ") << "{\"identifier\": " << identifiers[at->second]
        << ", \"message\": " << jsonString(w.message) << ", \"row\": ";
    if (w.row >= 0) out << w.row + 1;
    else out << "null";
    out << "}";
  }
  out << (warnings.empty() ? "]\n" : "\n  ]\n") << "}\n";
}

}  // namespace vondrel::io
