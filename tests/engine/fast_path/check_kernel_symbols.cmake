# Checks that the object files compiled for a wider instruction set (the AVX2 kernel, the kernel
# with the AVX-512 exp) define nothing another file could take for its own: every function each defines lies in
# its instruction set's namespace (vondrel::avx2, vondrel::avx512), except its entries, so the
# linker can never hand a caller built without those instructions an inline function compiled
# with them. Run with -DOBJECTS="<the module's object files>".
function(check_object source namespace entries)
  set(object "")
  foreach(candidate IN LISTS OBJECTS)
    if(candidate MATCHES "${source}\\.o$")
      set(object "${candidate}")
    endif()
  endforeach()
  if(object STREQUAL "")
    message(FATAL_ERROR "no object file of ${source} among the module's objects")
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
      if(NOT name MATCHES "^vondrel::${namespace}::" AND NOT name MATCHES "^vondrel::(${entries})\\("
         AND NOT name MATCHES "^DW\\.ref\\.__gxx_personality_v0$")
        list(APPEND shared "${name}")
      endif()
    endif()
  endforeach()
  if(shared)
    string(REPLACE ";" "\n  " text "${shared}")
    message(FATAL_ERROR "${source} defines, outside vondrel::${namespace}:\n  ${text}")
  endif()
endfunction()

check_object("kernel_avx2\\.cpp" avx2 "runFastGroupsAvx2|fastMembershipValuesAvx2|fastExpValuesAvx2|fastPowValuesAvx2")
check_object("kernel_avx512\\.cpp" avx512 "runFastGroupsAvx512|fastMembershipValuesAvx512|fastExpValuesAvx512")
