# Checks that the AVX2 kernel's object file defines nothing another file could take for its own:
# every function it defines lies in the namespace vondrel::avx2, except its entries, so the
# linker can never hand a caller built without AVX2 an inline function compiled with it. Run with
# -DOBJECTS="<the module's object files>".
set(object "")
foreach(candidate IN LISTS OBJECTS)
  if(candidate MATCHES "kernel_avx2\\.cpp\\.o$")
    set(object "${candidate}")
  endif()
endforeach()
if(object STREQUAL "")
  message(FATAL_ERROR "no object file of kernel_avx2.cpp among the module's objects")
endif()
execute_process(COMMAND nm -C --defined-only ${object}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${object}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(shared)
foreach(line IN LISTS lines)
  # Global and weak definitions only: local ones ([a-z] kinds but u, v, w) stay in the file.
  if(line MATCHES "^[0-9a-f]* ([A-Zuvw]) (.*)$")
    set(name "${CMAKE_MATCH_2}")
    if(NOT name MATCHES "^vondrel::avx2::" AND NOT name MATCHES "^vondrel::(runFastGroupsAvx2|fastMembershipValuesAvx2|fastExpValuesAvx2|fastPowValuesAvx2)\\("
       AND NOT name MATCHES "^DW\\.ref\\.__gxx_personality_v0$")
      list(APPEND shared "${name}")
    endif()
  endif()
endforeach()
if(shared)
  string(REPLACE ";" "\n  " text "${shared}")
  message(FATAL_ERROR "kernel_avx2.cpp defines, outside vondrel::avx2:\n  ${text}")
endif()
