/* numerics/exact_math.h compiled as C99, as generated C code compiles it: the tests compare these
   results with the C++ build's. */
#include "numerics/exact_math.h"

float vondrel_test_c99_expf(float x);
float vondrel_test_c99_powf(float t, float b);

float vondrel_test_c99_expf(float x) { return vondrel_expf(x); }

float vondrel_test_c99_powf(float t, float b) { return vondrel_powf(t, b); }
