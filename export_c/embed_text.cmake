# Writes OUT, a C++ source that defines the generator's embedded C texts from the files HELPERS,
# EXACT_MATH and HOST_SHAPES. Run by the build whenever one of them changes.
file(READ "${HELPERS}" helpers)
file(READ "${EXACT_MATH}" exact)
file(READ "${HOST_SHAPES}" shapes)
foreach(text helpers exact shapes)
  string(FIND "${${text}}" ")vondrel\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "an embedded C text holds the raw string's delimiter )vondrel\"")
  endif()
endforeach()
file(WRITE "${OUT}.tmp"
  "// Written by the build from export_c/c_helpers.h, numerics/exact_math.h and numerics/host_shapes.h: do not edit.\n"
  "#include \"export_c/embedded_text.h\"\n\n"
  "namespace vondrel::exportc {\n\n"
  "const char* const kHelpersText = R\"vondrel(${helpers})vondrel\";\n\n"
  "const char* const kExactMathText = R\"vondrel(${exact})vondrel\";\n\n"
  "const char* const kHostShapesText = R\"vondrel(${shapes})vondrel\";\n\n"
  "}  // namespace vondrel::exportc\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
