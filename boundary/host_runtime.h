// The host runtime operations the module relies on: values, checks, calls by name, errors,
// cleanup scopes, allocation and the per-call context. The module reaches its host only
// through this header; the standalone host in runtime/ implements it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vondrel {

// Handle to one host value (numeric, char, logical or structure array). Handles are created
// in a context; a handle passed to hostCall, hostSetField or hostReturnArrays passes to the host.
struct HostArrayRecord;
using HostArray = HostArrayRecord*;

// The runtime context of one gateway call.
struct HostContextRecord;
using HostContext = HostContextRecord*;

// Classes of host values.
enum class HostClass : int32_t { Double, Single, Int32, UInt8, Logical, Char, Struct };

// The location record passed with each call into the host.
struct CallSite {
  int32_t line;
  int32_t column;
  const char* functionName;
  const char* path;
};

// The name chain a host check reports, printed from the root: "fis.input.mf.params".
struct ArgumentPath {
  const char* name;
  const ArgumentPath* parent;
};

// The module's static description, handed to hostCreateContext. The host reads it; the
// module never does. Field order is fixed.
struct RuntimeContextRecord {
  uint8_t flagSet;
  uint8_t flagClear;
  uint32_t version;
  const void* reserved1;
  const char* entryName;
  const void* reserved2;
  uint8_t flagClear2;
  uint32_t signature[4];
  const void* reserved3;
};

// The host interface release code this build of the module speaks.
inline constexpr uint32_t kHostReleaseCode = 0x00260001u;
// The interface version the module requires (second value of qebfilerequiredapiversion).
inline constexpr uint32_t kRequiredApiVersion = 0x08000000u;

using CleanupFunction = void (*)(void* slot);
using AtExitHook = void (*)();

// The shapes of the entries a module file exports, as the host looks them up and calls them:
// the gateway (qebFunction), the interface version (qebfilerequiredapiversion) and the build
// properties (zelkoQebFcnProperties).
using GatewayEntry = void (*)(int32_t nlhs, HostArray* plhs, int32_t nrhs, const HostArray* prhs);
using VersionEntry = void (*)(uint32_t* releaseCode, uint32_t* requiredVersion);
using PropertiesEntry = HostArray (*)();

// Context.
void hostCreateContext(HostContext* slot, const RuntimeContextRecord* record, int32_t reserved, int32_t flags);
void hostDestroyContext(HostContext* slot);
void hostEnterStack(HostContext ctx);
void hostLeaveStack(HostContext ctx);
bool hostFirstTime(HostContext ctx);
void hostClearAllocCount(HostContext ctx, int32_t a, int32_t b, int32_t c);
void hostAtExit(AtExitHook hook);

// Memory. Failing allocations raise a host error; they never return null.
void* hostAlloc(HostContext ctx, size_t bytes);
void* hostAllocZeroed(HostContext ctx, size_t count, size_t elementSize);
void hostFree(HostContext ctx, void* buffer);

// Cleanup scopes. When an error unwinds, every free function pushed since the matching
// hostEnterScope receives its slot address (it ignores a null slot, frees it and nulls it).
void hostEnterScope(HostContext ctx);
void hostPushCleanup(HostContext ctx, void* slot, CleanupFunction freeFunction);
void hostLeaveScope(HostContext ctx);

// Creation; all real.
HostArray hostCreateNumericMatrix(HostContext ctx, int32_t m, int32_t n, HostClass cls);
HostArray hostCreateNumericArray(HostContext ctx, int32_t nDims, const int32_t* dims, HostClass cls);
HostArray hostCreateCharArray(HostContext ctx, int32_t nDims, const int32_t* dims, int32_t count, const char* chars);
HostArray hostCreateStructMatrix(HostContext ctx, int32_t m, int32_t n, int32_t nFields, const char* const* fieldNames);
HostArray hostCreateLogicalMatrix(HostContext ctx, int32_t m, int32_t n);
HostArray hostCreateDoubleScalar(HostContext ctx, double value);
HostArray hostCreateString(HostContext ctx, const char* text);

// Access.
void* hostGetData(HostContext ctx, HostArray array);
// Gives the array a buffer allocated by hostAlloc/hostAllocZeroed; the array owns it from now on.
void hostSetData(HostContext ctx, HostArray array, void* buffer);
void hostSetDimensions(HostContext ctx, HostArray array, const int32_t* dims, int32_t nDims);
// Lends field `fieldNumber` (counted from 0) named `name` of element `element`; the handle
// stays the host's.
HostArray hostGetField(HostContext ctx, HostArray structure, int32_t element, int32_t fieldNumber, const char* name);
// Gives `value` to the structure.
void hostSetField(HostContext ctx, HostArray structure, int32_t element, const char* name, HostArray value);

// Handles.
HostArray hostAlias(HostContext ctx, HostArray array);
void hostAssign(HostContext ctx, HostArray* slot, HostArray array);
void hostDestroyArray(HostContext ctx, HostArray* slot);

// Checks. A failed check raises an error whose message names the value by its path.
// nDims 0 means a scalar. A bound of -1 is unbounded; a fixed dimension equals its bound.
void hostCheckBuiltIn(HostContext ctx, const ArgumentPath* path, HostArray array, HostClass cls,
                      int32_t nDims, const int32_t* dims);
void hostCheckVarSize(HostContext ctx, const ArgumentPath* path, HostArray array, HostClass cls,
                      int32_t nDims, const int32_t* bounds, const bool* variable, int32_t* dimsOut);
void hostCheckStruct(HostContext ctx, const ArgumentPath* path, HostArray array, int32_t nFields,
                     const char* const* fieldNames);
void hostCheckVarSizeStruct(HostContext ctx, const ArgumentPath* path, HostArray array, int32_t nFields,
                            const char* const* fieldNames, int32_t nDims, const int32_t* bounds,
                            const bool* variable, int32_t* dimsOut);

// Copies the array's elements (elementBytes each) to destination.
void hostImportArray(HostContext ctx, HostArray array, void* destination, int32_t elementBytes);
// Returns a new handle holding the value converted to `cls`; the given handle stays valid.
HostArray hostCoerceToClass(HostContext ctx, HostArray array, HostClass cls);

// Calls the host function `functionName` with nIn inputs (which pass to the host) and asks for
// nOut results, stored in outSlots (which may be null when nOut is 0). Returns the first result
// (or null when none was asked for); the caller owns the results.
HostArray hostCall(HostContext ctx, int32_t nOut, HostArray* outSlots, int32_t nIn, HostArray* inputs,
                   const char* functionName, const CallSite* site);

// Raises the host error `identifier`; the host's message catalogue forms the text from the
// arguments. For identifiers the catalogue does not hold, the arguments joined are the text.
[[noreturn]] void hostRaiseError(HostContext ctx, const char* identifier, int32_t argCount,
                                 const char* const* arguments);

// Hands the module's arrays to the host's result slots.
void hostReturnArrays(HostContext ctx, int32_t count, HostArray* hostSlots, HostArray* arrays);

// Rebuilds a value from the host's serialised form: `chunks` is a list of hexadecimal texts
// ended by an empty text, holding a zlib stream that inflates to exactly `byteCount` bytes.
HostArray hostDeserializeArray(HostContext ctx, const char* const* chunks, size_t byteCount);

double hostNaN();

// Tells the host which row of the input matrix the module evaluates from now on (counted from
// 0), or -1 once it evaluates none; the host attaches the row to the warnings and to the error
// raised meanwhile, so that a report can name the row it came from.
void hostSetRow(HostContext ctx, int64_t row);

}  // namespace vondrel
