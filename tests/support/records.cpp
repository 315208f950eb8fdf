// Records for the core entry from descriptions, and readers of its results.
#include "tests/support/records.h"

#include <cstring>

#include "engine/vondrel.h"

namespace vondrel::testing {

// Fills the module's own records from plain descriptions, owns them for the length of a test and
// copies results back into vectors. Each array is first given its new extents and storage, and
// only then are its elements written. The owning classes pair creation in the constructor with
// destruction in the destructor, and evaluate() passes the records they hold to the core entry.
void setRow(SingleArray* array, const std::vector<float>& v) {
  resizeArray(array, 1, static_cast<int32_t>(v.size()));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(array->data, v.data(), v.size() * sizeof(float));
}

void setMatrix(SingleArray* array, int32_t rows, int32_t cols, const std::vector<float>& rowMajor) {
  resizeArray(array, rows, cols);
  // Storage runs down the columns: with 2 rows and 3 columns, element (0, 1) is read from index 1
  // and stored at index 2.
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < cols; ++j) array->data[i + j * rows] = rowMajor[static_cast<size_t>(i * cols + j)];
}

void setText(CharArray* array, const std::string& text) {
  assignText(array, text.data(), static_cast<int32_t>(text.size()));
}

std::vector<float> values(const SingleArray* array) {
  const int64_t n = elementCount(array);
  // An array without storage gives an empty vector, whatever its extents say.
  return std::vector<float>(array->data, array->data + (array->data ? n : 0));
}

std::vector<int32_t> extents(const SingleArray* array) {
  return std::vector<int32_t>(array->size, array->size + array->dimCount);
}

namespace {

void fillVariables(VariableArray* array, const std::vector<VariableDescription>& variables) {
  // The old element count must be read before the extents change, because ensureCapacity takes it
  // to compare with the new size.
  const int64_t previous = elementCount(array);
  array->size[0] = 1;
  array->size[1] = static_cast<int32_t>(variables.size());
  ensureCapacity(array, previous);
  for (size_t i = 0; i < variables.size(); ++i) {
    FuzzyVariable& v = array->data[i];
    setText(v.name, variables[i].name);
    v.range[0] = variables[i].range[0];
    v.range[1] = variables[i].range[1];
    const int64_t prevMf = elementCount(v.mf);
    v.mf->size[0] = 1;
    v.mf->size[1] = static_cast<int32_t>(variables[i].mf.size());
    // The nested array needs its storage before its elements are filled, in the same order of
    // steps as the outer one.
    ensureCapacity(v.mf, prevMf);
    for (size_t m = 0; m < variables[i].mf.size(); ++m) {
      setText(v.mf->data[m].name, variables[i].mf[m].name);
      setText(v.mf->data[m].type, variables[i].mf[m].type);
      setRow(v.mf->data[m].params, variables[i].mf[m].params);
    }
  }
}

}  // namespace

// Sets the name, type and methods only; a test adds the variables and rules it needs.
SystemDescription defaultBlueprint() {
  SystemDescription blueprint;
  blueprint.name = "test";
  blueprint.type = "mamdani";
  blueprint.andMethod = "min";
  blueprint.orMethod = "max";
  blueprint.defuzzMethod = "centroid";
  blueprint.impMethod = "min";
  blueprint.aggMethod = "max";
  return blueprint;
}

// The system is created first, since the setters below write into arrays that must already exist.
// Rules are sized like the variables: old count, new extents, capacity, then contents.
OwnedFis::OwnedFis(const SystemDescription& blueprint) {
  createFuzzySystem(&fis_, false);
  setText(fis_.name, blueprint.name);
  setText(fis_.type, blueprint.type);
  setText(fis_.andMethod, blueprint.andMethod);
  setText(fis_.orMethod, blueprint.orMethod);
  setText(fis_.defuzzMethod, blueprint.defuzzMethod);
  setText(fis_.impMethod, blueprint.impMethod);
  setText(fis_.aggMethod, blueprint.aggMethod);
  fillVariables(fis_.input, blueprint.input);
  fillVariables(fis_.output, blueprint.output);
  const int64_t previous = elementCount(fis_.rule);
  fis_.rule->size[0] = 1;
  fis_.rule->size[1] = static_cast<int32_t>(blueprint.rule.size());
  ensureCapacity(fis_.rule, previous);
  for (size_t r = 0; r < blueprint.rule.size(); ++r) {
    FuzzyRule& rule = fis_.rule->data[r];
    setRow(rule.antecedent, blueprint.rule[r].antecedent);
    setRow(rule.consequent, blueprint.rule[r].consequent);
    rule.weight = blueprint.rule[r].weight;
    rule.connection = blueprint.rule[r].connection;
  }
}

OwnedFis::~OwnedFis() { destroyFuzzySystem(&fis_); }

OwnedDiagnostics::OwnedDiagnostics(uint8_t outOfRange, uint8_t noRuleFired, uint8_t emptyOutput) {
  options_.DraxelDiagnostic = 0;
  // Both arrays are created with two dimensions and given no elements here; the destructor
  // releases them.
  options_.Model = createArray<uint8_t>(2);
  options_.Block = createArray<uint8_t>(2);
  options_.OutOfRangeInputValue = outOfRange;
  options_.NoRuleFired = noRuleFired;
  options_.EmptyOutputFuzzySet = emptyOutput;
}

OwnedDiagnostics::~OwnedDiagnostics() {
  destroyArray(&options_.Model);
  destroyArray(&options_.Block);
}

Results::Results() {
  // The result at index 4, the rule firing strengths, has one dimension and the others have two.
  for (int i = 0; i < 6; ++i) r[i] = createArray<float>(i == 4 ? 1 : 2);
}

Results::~Results() {
  // The loop variable is a reference so that destroyArray receives the address of the stored
  // pointer and not of a copy.
  for (auto& a : r) destroyArray(&a);
}

void evaluate(const SingleArray* inputs, OwnedFis& fis, DiagnosticOptions* options, double numSamples,
              Results& results) {
  vondrel::vondrel(inputs, fis.get(), options, numSamples, results.r[0], results.r[1], results.r[2], results.r[3],
            results.r[4], results.r[5]);
}

uint32_t bits(float v) {
  uint32_t b;
  // Copying the bytes reads the representation without breaking the aliasing rules. 1.0f gives
  // 0x3F800000, and -0.0f gives 0x80000000 while 0.0f gives 0, which lets sameFloat tell the zeros
  // apart.
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace vondrel::testing
