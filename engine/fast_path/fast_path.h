// The fast path of the core entry: input rows evaluated sixteen at a time across vector lanes,
// through the same formula bodies as the reference stages, so every crisp output has the bits
// the reference path gives. Its parts: the per-call plan (plan.h), the kernel written once over a
// lanes type (kernel.h), one instantiation per instruction set (kernel_portable.cpp,
// kernel_avx2.cpp, kernel_avx512.cpp), and the choice between them (dispatch.cpp).
#pragma once

#include <cstdint>

#include "diagnostics/diagnostics.h"
#include "model/fis_record.h"
#include "model/methods.h"

namespace vondrel {

// The environment variable that forces the reference path when set to anything but "" or "0".
inline constexpr char kReferencePathVariable[] = "VONDREL_REFERENCE_PATH";
// The environment variable that picks the fast path's kernel: "portable", "avx2" (the AVX2 kernel
// with the AVX2 form of exp) or "avx512" (the AVX2 kernel with the AVX-512 form of exp), each
// only where the processor has it; unset or anything else picks the widest available.
inline constexpr char kFastKernelVariable[] = "VONDREL_FAST_KERNEL";

// The kernels: the same batched operations on generic four-float vectors, or on AVX2 registers,
// with exp eight lanes at a time on AVX2 registers or sixteen on AVX-512 registers (avx512).
enum class FastPathKernel : int32_t { none, portable, avx2, avx512 };

// Whether this processor (and operating system) can run the kernel.
bool fastPathKernelAvailable(FastPathKernel kernel);

// The reference stages of one input row (crisp outputs and results 2-6 of that row), which
// the fast path calls for the rows it leaves to them.
struct ReferenceRow {
  void (*evaluate)(void* context, int32_t row);
  void* context;
};

// A ReferenceRow that calls `rowFunction(row)`; rowFunction must outlive its use.
template <class F>
ReferenceRow referenceRowOf(F& rowFunction) {
  return {[](void* context, int32_t row) { (*static_cast<F*>(context))(row); }, &rowFunction};
}

// What the fast path reads of one call of the core entry: the system, the options and the
// per-call tables that the driver prepared before its row loop.
struct FastPathCall {
  const SingleArray* inputs;  // numRows x c, c >= number of inputs
  const FuzzySystem* fis;
  const DiagnosticOptions* diagnostics;
  MethodChoice methods;  // the system's methods, resolved once per call by the driver
  const DoubleArray* inputMFOffset;   // 1 x numInputs
  const DoubleArray* outputMFOffset;  // 1 x numOutputs
  const SingleArray* outputMFCache;   // Mamdani: totalOutputMFs x ns sampled degrees
  const float* samplePointRows;       // Mamdani: the ns sample points of each output, output after output
  int32_t ns;                         // Mamdani: sample points per output
};

// The kernel this call would use: none when the reference path is forced (read from the
// environment now) or the system needs it, otherwise portable, avx2 or avx512.
FastPathKernel chooseFastPathKernel(const FastPathCall& call);

// Evaluates rows 0 ... rows - 2 of the block into its crisp outputs and returns the number of
// rows it took, after which the caller runs the reference stages for the remaining rows (at
// least the last one, whose results 2-6 the call returns). Returns 0 at once when
// chooseFastPathKernel gives none; otherwise its allocations are the same for every row count.
// Rows that would report a diagnostic, and rows whose fast value is NaN or could differ in the
// sign of a zero, are handed to `reference` in row order, so reports and their order are the
// reference path's.
int32_t runFastPath(const FastPathCall& call, const CoreBlock& block, ReferenceRow reference);

// The fast path of a prepared call: its plan, built once from the system and the options and
// kept for every block the call runs.
struct KeptFastPath;
// The kept plan of the call's system, or null when the system never takes the fast path (the
// environment is read by each run). Its buffers are registered with the current scope, which the
// caller leaves once the whole preparation has succeeded.
KeptFastPath* keepFastPath(const FastPathCall& call);
// runFastPath on a kept plan: the same rows, values and reports; the environment's choice of
// kernel is read only when the block has rows for the fast path. A null plan takes no row.
int32_t runKeptFastPath(KeptFastPath* kept, const CoreBlock& block, ReferenceRow reference);
// Releases a kept plan (null is skipped).
void releaseKeptFastPath(KeptFastPath* kept);

// The formula of built-in membership type `type` (an index into the table of built-in types)
// with parameter row `params` (at least the type's count), evaluated by `kernel`'s instantiation
// at n points x into y, sixteen at a time. Equal bit for bit to the scalar form; exposed for tests.
void fastMembershipValues(FastPathKernel kernel, int32_t type, const float* params, const float* x, int32_t n,
                          float* y);

// The kernel's exp and power (its vector forms, and the scalar functions for the lanes those do
// not settle) at n values into y: the bits of vondrel_expf and vondrel_powf. Exposed for tests.
void fastExpValues(FastPathKernel kernel, const float* x, int32_t n, float* y);
void fastPowValues(FastPathKernel kernel, const float* t, int32_t n, float b, float* y);

}  // namespace vondrel
