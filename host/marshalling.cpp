// The checked imports of host values into the module's arrays and records, and the exports of
// arrays as host values.
#include "host/marshalling.h"

#include <cstring>
#include <iterator>

#include "model/host_values.h"
#include "boundary/module_context.h"

namespace vondrel {

namespace {

// The size rule of a row: two dimensions, one fixed row, any number of columns.
constexpr int32_t kRowBounds[2] = {1, -1};
// Paired with kRowBounds entry by entry: the false fixes the row count at 1, and the true with
// bound -1 leaves the column count open, so a 1 x 7 value fits and a 2 x 7 one does not.
constexpr bool kRowVariable[2] = {false, true};
// The size rule of a one-dimensional vector of any length.
constexpr int32_t kVectorBounds[1] = {-1};
constexpr bool kVectorVariable[1] = {true};
// The exact size of a range.
constexpr int32_t kRangeDims[2] = {1, 2};

// Order matters: importFuzzySystem takes fields by position, 0 to 6 as texts, 7 and 8 as variables
// and 9 as rules, and the struct check and the error paths use the same table.
constexpr const char* kSystemFields[] = {"name",      "type",      "andMethod", "orMethod", "defuzzMethod",
                                         "impMethod", "aggMethod", "input",     "output",   "rule"};
// The positions are the numbers that the callback in importVariables passes to field() and
// paths[], so reordering the names means changing that callback too.
constexpr const char* kVariableFields[] = {"name", "range", "mf"};
constexpr const char* kMembershipFields[] = {"name", "type", "params"};
constexpr const char* kRuleFields[] = {"antecedent", "consequent", "weight", "connection"};
constexpr const char* kDiagnosticsFields[] = {"DraxelDiagnostic",     "Model",       "Block",
                                              "OutOfRangeInputValue", "NoRuleFired", "EmptyOutputFuzzySet"};

// Takes the count from the table itself, so the number given to a struct check cannot drift from
// the names beside it.
constexpr int32_t fieldCount(const auto& names) { return static_cast<int32_t>(std::size(names)); }

// An alias of field `fieldNumber` of element `element`; the field itself stays the host's.
HostArray fieldAlias(HostContext ctx, HostArray structure, int32_t element, int32_t fieldNumber,
                     const char* const* names) {
  // The number and the name come from the same table entry, so both designate the same field.
  return hostAlias(ctx, hostGetField(ctx, structure, element, fieldNumber, names[fieldNumber]));
}

// Releases the check's alias and the consumed handle.
void release(HostContext ctx, HostArray* alias, HostArray* handle) {
  hostDestroyArray(ctx, alias);
  hostDestroyArray(ctx, handle);
}

// Imports a checked value of the given size rule into `array`, resized to the extents the check
// reports.
template <class T>
void importChecked(HostArray handle, const ArgumentPath* path, VarArray<T>* array, HostClass cls, int32_t nDims,
                   const int32_t* bounds, const bool* variable) {
  // Takes over `handle`: callers pass a fresh alias and do not release it themselves. The check
  // runs before the resize, so the array gets its size only from extents that have passed.
  HostContext ctx = moduleContext();
  HostArray alias = hostAlias(ctx, handle);
  int32_t dims[2] = {0, 0};
  hostCheckVarSize(ctx, path, alias, cls, nDims, bounds, variable, dims);
  // A vector has a single extent, so only dims[0] is filled from a one-entry bounds table.
  if (nDims == 1) {
    resizeVector(array, dims[0]);
  } else {
    // The row count can be written as 1 because the two-dimensional callers all pass kRowBounds. A
    // rule that allowed more rows would need dims[0] here.
    resizeArray(array, 1, dims[1]);
  }
  // The resize has to come first, since the copy goes straight into array->data. An empty value,
  // such as 1 x 0, leaves the array at its new extents with nothing to copy.
  if (elementCount(array) > 0) hostImportArray(ctx, alias, array->data, static_cast<int32_t>(sizeof(T)));
  release(ctx, &alias, &handle);
}

// Imports a value of exactly this class and size (nDims 0: a scalar) into `destination`.
void importExact(HostArray handle, const ArgumentPath* path, HostClass cls, int32_t nDims, const int32_t* dims,
                 void* destination, int32_t elementBytes) {
  HostContext ctx = moduleContext();
  HostArray alias = hostAlias(ctx, handle);
  // The destination has a fixed size and is never resized, so the exact check must pass before
  // anything is written to it.
  hostCheckBuiltIn(ctx, path, alias, cls, nDims, dims);
  hostImportArray(ctx, alias, destination, elementBytes);
  release(ctx, &alias, &handle);
}

// Passes nDims 0 with no extents, which importExact takes as a scalar, and uses sizeof(T) as the
// element size, so T must match `cls`: float for Single, double for Double, uint8_t for UInt8.
template <class T>
T importScalar(HostArray handle, const ArgumentPath* path, HostClass cls) {
  T value{};
  importExact(handle, path, cls, 0, nullptr, &value, static_cast<int32_t>(sizeof(T)));
  return value;
}

// Imports a 1 x n structure array with exactly these fields, element by element, into a record
// array resized to n elements: fill(record, field, paths) imports record j from field(k), the
// alias of its field k, under paths[k].
template <class T, size_t N, class Fill>
void importRecords(HostArray handle, const ArgumentPath* path, VarArray<T>* records, const char* const (&names)[N],
                   Fill fill) {
  HostContext ctx = moduleContext();
  HostArray alias = hostAlias(ctx, handle);
  int32_t dims[2] = {0, 0};
  hostCheckVarSizeStruct(ctx, path, alias, static_cast<int32_t>(N), names, 2, kRowBounds, kRowVariable, dims);
  // Records must exist before the loop, because fill writes into their members. With dims[1] equal
  // to 0 the array ends up empty and fill never runs.
  resizeArray(records, 1, dims[1]);
  ArgumentPath paths[N];
  // Each path links to its parent, so nested calls build a chain: "params" to "mf" to "input" to
  // "fis", which gives fis.input.mf.params. The entries live on this stack frame and stay valid
  // because fill finishes before the function returns. They carry no element index, so all records
  // share them.
  for (size_t k = 0; k < N; ++k) paths[k] = {names[k], path};
  for (int32_t j = 0; j < dims[1]; ++j) {
    // Every call makes a new alias, which the import function receiving it releases. Call it once
    // per import and do not reuse the result.
    auto field = [&](int32_t k) { return fieldAlias(ctx, alias, j, k, names); };
    fill(records->data[j], field, paths);
  }
  release(ctx, &alias, &handle);
}

}  // namespace

void importCharRow(HostArray handle, const ArgumentPath* path, CharArray* array) {
  importChecked(handle, path, array, HostClass::Char, 2, kRowBounds, kRowVariable);
}

void importSingleRow(HostArray handle, const ArgumentPath* path, SingleArray* array) {
  importChecked(handle, path, array, HostClass::Single, 2, kRowBounds, kRowVariable);
}

void importByteRow(HostArray handle, const ArgumentPath* path, ByteArray* array) {
  importChecked(handle, path, array, HostClass::UInt8, 2, kRowBounds, kRowVariable);
}

void importSingleVector(HostArray handle, const ArgumentPath* path, SingleArray* array) {
  importChecked(handle, path, array, HostClass::Single, 1, kVectorBounds, kVectorVariable);
}

float importSingleScalar(HostArray handle, const ArgumentPath* path) {
  return importScalar<float>(handle, path, HostClass::Single);
}

double importDoubleScalar(HostArray handle, const ArgumentPath* path) {
  return importScalar<double>(handle, path, HostClass::Double);
}

uint8_t importByteScalar(HostArray handle, const ArgumentPath* path) {
  return importScalar<uint8_t>(handle, path, HostClass::UInt8);
}

void importFuzzySystem(HostArray handle, const ArgumentPath* path, FuzzySystem* fis) {
  HostContext ctx = moduleContext();
  HostArray alias = hostAlias(ctx, handle);
  hostCheckStruct(ctx, path, alias, fieldCount(kSystemFields), kSystemFields);
  // Must stay in the order of the first seven names in kSystemFields, since the loop pairs
  // texts[f] with field f. A swap would pass every check, all seven being char rows, and silently
  // store the wrong text.
  CharArray* texts[] = {fis->name, fis->type, fis->andMethod, fis->orMethod,
                        fis->defuzzMethod, fis->impMethod, fis->aggMethod};
  for (int32_t f = 0; f < 7; ++f) {
    const ArgumentPath textPath{kSystemFields[f], path};
    // The structure was checked as a single one, so its fields are read from element 0.
    importCharRow(fieldAlias(ctx, alias, 0, f, kSystemFields), &textPath, texts[f]);
  }
  const ArgumentPath inputPath{kSystemFields[7], path};
  importVariables(fieldAlias(ctx, alias, 0, 7, kSystemFields), &inputPath, fis->input);
  const ArgumentPath outputPath{kSystemFields[8], path};
  importVariables(fieldAlias(ctx, alias, 0, 8, kSystemFields), &outputPath, fis->output);
  const ArgumentPath rulePath{kSystemFields[9], path};
  importRules(fieldAlias(ctx, alias, 0, 9, kSystemFields), &rulePath, fis->rule);
  release(ctx, &alias, &handle);
}

void importVariables(HostArray handle, const ArgumentPath* path, VariableArray* variables) {
  importRecords(handle, path, variables, kVariableFields, [](FuzzyVariable& v, auto field, const ArgumentPath* paths) {
    importCharRow(field(0), &paths[0], v.name);
    // The range is a fixed member of the record, so exactly 1 x 2 is accepted. The size passed is
    // that of one float, not of the pair.
    importExact(field(1), &paths[1], HostClass::Single, 2, kRangeDims, v.range, static_cast<int32_t>(sizeof(float)));
    // The same routine runs one level down: field(2) is this variable's own structure array, and
    // paths[2] becomes the parent of the membership function paths.
    importRecords(field(2), &paths[2], v.mf, kMembershipFields,
                  [](MembershipFunction& mf, auto mfField, const ArgumentPath* mfPaths) {
                    importCharRow(mfField(0), &mfPaths[0], mf.name);
                    importCharRow(mfField(1), &mfPaths[1], mf.type);
                    importSingleRow(mfField(2), &mfPaths[2], mf.params);
                  });
  });
}

void importRules(HostArray handle, const ArgumentPath* path, RuleArray* rules) {
  importRecords(handle, path, rules, kRuleFields, [](FuzzyRule& rule, auto field, const ArgumentPath* paths) {
    importSingleRow(field(0), &paths[0], rule.antecedent);
    importSingleRow(field(1), &paths[1], rule.consequent);
    // Weight and connection are stored by value, whereas the antecedent and consequent are arrays
    // resized to whatever length each rule has.
    rule.weight = importSingleScalar(field(2), &paths[2]);
    rule.connection = importSingleScalar(field(3), &paths[3]);
  });
}

void importDiagnostics(HostArray handle, const ArgumentPath* path, DiagnosticOptions* options) {
  HostContext ctx = moduleContext();
  HostArray alias = hostAlias(ctx, handle);
  hostCheckStruct(ctx, path, alias, fieldCount(kDiagnosticsFields), kDiagnosticsFields);
  // One path per table entry, in table order, so that field(f) and &paths[f] always name the same
  // field.
  const ArgumentPath paths[] = {{kDiagnosticsFields[0], path}, {kDiagnosticsFields[1], path},
                                {kDiagnosticsFields[2], path}, {kDiagnosticsFields[3], path},
                                {kDiagnosticsFields[4], path}, {kDiagnosticsFields[5], path}};
  auto field = [&](int32_t f) { return fieldAlias(ctx, alias, 0, f, kDiagnosticsFields); };
  options->DraxelDiagnostic = importByteScalar(field(0), &paths[0]);
  // Model and Block are byte rows of any length imported into arrays the caller has already
  // created; the other four options are single bytes.
  importByteRow(field(1), &paths[1], options->Model);
  importByteRow(field(2), &paths[2], options->Block);
  options->OutOfRangeInputValue = importByteScalar(field(3), &paths[3]);
  options->NoRuleFired = importByteScalar(field(4), &paths[4]);
  options->EmptyOutputFuzzySet = importByteScalar(field(5), &paths[5]);
  release(ctx, &alias, &handle);
}

// Hands over a copy, so the module's array keeps its buffer, unlike exportSingleArray.
HostArray exportSingleRow(const SingleArray* array) {
  return hostArrayCopy(moduleContext(), array, HostClass::Single);
}

HostArray exportByteRow(const ByteArray* array) { return hostArrayCopy(moduleContext(), array, HostClass::UInt8); }

// Moves the buffer to the host without copying elements. Afterwards the caller may still destroy
// the array, which no longer owns the buffer, but must not free the data.
HostArray exportSingleArray(SingleArray* array) {
  HostContext ctx = moduleContext();
  // Two entries cover the one- and two-dimensional arrays exported here; dimCount decides how many
  // are read.
  const int32_t empty[2] = {0, 0};
  HostArray out = hostCreateNumericArray(ctx, array->dimCount, empty, HostClass::Single);
  // The buffer changes owner only once the host array exists, so no failure can leave it unowned.
  array->ownsData = false;
  // The real extents are set last, once the buffer is attached: a 3 x 2 result starts as 0 x 0,
  // takes the buffer, then becomes 3 x 2. With no buffer only the extents are set.
  if (array->data != nullptr) hostSetData(ctx, out, array->data);
  hostSetDimensions(ctx, out, array->size, array->dimCount);
  return out;
}

}  // namespace vondrel
