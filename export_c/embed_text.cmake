# Writes OUT, a C++ source that defines the generator's embedded C texts from the files HELPERS
# and EXACT_MATH (the latter may be missing). Run by the build whenever either changes.
file(READ "${HELPERS}" helpers)
set(exact "")
if(EXACT_MATH AND EXISTS "${EXACT_MATH}")
  file(READ "${EXACT_MATH}" exact)
endif()
foreach(text helpers exact)
  string(FIND "${${text}}" ")vondrel\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "an embedded C text holds the raw string's delimiter )vondrel\"")
  endif()
endforeach()
file(WRITE "${OUT}.tmp"
  "// Written by the build from export_c/c_helpers.h: do not edit.\n"
  "#include \"export_c/embedded_text.h\"\n\n"
  "namespace vondrel::exportc {\n\n"
  "const char* const kHelpersText = R\"vondrel(${helpers})vondrel\";\n\n"
  "const char* const kExactMathText = R\"vondrel(${exact})vondrel\";\n\n"
  "}  // namespace vondrel::exportc\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
