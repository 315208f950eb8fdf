/*
 * Holds one empty test, which passes without checking any code.
 */
#include <gtest/gtest.h>
TEST(Codegen, Placeholder) {}
