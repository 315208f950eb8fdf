// The choice of the evaluation variant from the defuzzification method name, made once per call.
#include "output/output.h"

namespace vondrel {

DefuzzVariant selectDefuzzVariant(const CharArray* defuzzMethod) {
  if (textEquals(defuzzMethod, "centroid")) return DefuzzVariant::centroid;
  if (textEquals(defuzzMethod, "bisector")) return DefuzzVariant::bisector;
  if (textEquals(defuzzMethod, "mom")) return DefuzzVariant::mom;
  if (textEquals(defuzzMethod, "som")) return DefuzzVariant::som;
  if (textEquals(defuzzMethod, "lom")) return DefuzzVariant::lom;
  if (textEquals(defuzzMethod, "wtaver")) return DefuzzVariant::wtaver;
  if (textEquals(defuzzMethod, "wtsum")) return DefuzzVariant::wtsum;
  return DefuzzVariant::custom;
}

}  // namespace vondrel
