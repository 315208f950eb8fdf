# Checks that the module file exports exactly its ten entries (run with -DMODULE=<file>) ...
execute_process(COMMAND nm -D --defined-only --format=posix ${MODULE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(exported)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT exported)
set(expected qebFunction qebfilerequiredapiversion vondrel vondrel_atexit vondrel_initialize vondrel_terminate
    zelkoQebFcnProperties vondrel_prepare vondrel_run_prepared vondrel_release_prepared)
list(SORT expected)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "the module exports [${exported}], expected [${expected}]")
endif()

# ... and that it needs no library beyond the host's runtime and the C and C++ runtimes: no LAPACK,
# no math library (exp and power are its own). A sanitizer build also needs the sanitizers'
# runtimes, and links the math library for them.
execute_process(COMMAND readelf -d ${MODULE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${MODULE}: ${errors}")
endif()
set(allowed "libvondrel_runtime|libstdc\\+\\+|libgcc_s|libc|ld-linux[-a-z0-9_]*")
if(dynamic MATCHES "Shared library: \\[libasan")
  string(APPEND allowed "|libasan|libubsan|libm")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" library "${entry}")
  if(NOT library MATCHES "^(${allowed})\\.so")
    message(FATAL_ERROR "the module needs ${library}; it needs only the host's runtime and the C and C++ runtimes")
  endif()
endforeach()
