# Builds the corpus's controllers and driver with one compiler configuration, runs the driver
# (under RUNNER, an emulator, when set) and compares its digests with the engine's. On a
# difference, the first system that differs is dumped row by row and explained.
#   cmake -DCORPUS=DIR -DCONFIG=NAME -DCC=compiler -DGEN_FLAGS=... -DDRIVER_FLAGS=... [-DRUNNER=...] [-DCHUNKS=N]
#         -DNINJA=ninja -DJOBS=2 -DEXPLAIN=export_corpus -DSYSTEMS=N -DROWS=N -DSEED=S -P run_corpus.cmake
# GEN_FLAGS and DRIVER_FLAGS are flags separated by blanks; GEN_FLAGS may name FMA, replaced by
# the flag that lets the compiler use fused multiply-adds when the processor has them (so that
# the controllers' own guard against contraction is what keeps them exact).
cmake_minimum_required(VERSION 3.25)

set(build "${CORPUS}/build-${CONFIG}")
file(MAKE_DIRECTORY "${build}")

set(fma "")
if(EXISTS /proc/cpuinfo)
  file(READ /proc/cpuinfo cpu)
  if(cpu MATCHES "[ \t]fma[ \n]")
    set(fma "-mfma")
  endif()
endif()
string(REGEX REPLACE "(^| )FMA( |$)" "\\1${fma}\\2" gen "${GEN_FLAGS}")
set(drv "${DRIVER_FLAGS}")

file(READ "${CORPUS}/sources.txt" sources)
string(STRIP "${sources}" sources)
string(REPLACE " " ";" sources "${sources}")
# The compilers' dependency files tell ninja which controllers a chunk includes, so that a corpus
# written anew is compiled anew.
string(CONCAT ninja "rule cc\n  command = ${CC} ${gen} -I${CORPUS} -MD -MF $out.d -c $in -o $out\n"
          "  depfile = $out.d\n  deps = gcc\n"
          "rule driver\n  command = ${CC} ${drv} -I${CORPUS} -c $in -o $out\n"
          "rule link\n  command = ${CC} ${drv} $in -o $out\n")
set(objects "")
if(NOT CHUNKS)
  # Each controller a translation unit of its own, as a project builds it.
  foreach(source ${sources})
    string(REPLACE ".c" ".o" object "${source}")
    string(APPEND ninja "build ${object}: cc ${CORPUS}/${source}\n")
    list(APPEND objects ${object})
  endforeach()
else()
  # CHUNKS files that each include a share of the controllers: the exponential's and power's
  # header, copied into most of them, is compiled once per file instead of once per controller.
  list(LENGTH sources count)
  math(EXPR last "${CHUNKS} - 1")
  foreach(chunk RANGE ${last})
    set(text "/* A share of the corpus's controllers in one translation unit. */\n")
    set(i 0)
    foreach(source ${sources})
      math(EXPR mine "${i} % ${CHUNKS}")
      if(mine EQUAL chunk)
        string(APPEND text "#include \"${CORPUS}/${source}\"\n")
      endif()
      math(EXPR i "${i} + 1")
    endforeach()
    file(WRITE "${build}/chunk${chunk}.c.new" "${text}")
    file(COPY_FILE "${build}/chunk${chunk}.c.new" "${build}/chunk${chunk}.c" ONLY_IF_DIFFERENT)
    string(APPEND ninja "build chunk${chunk}.o: cc ${build}/chunk${chunk}.c\n")
    list(APPEND objects chunk${chunk}.o)
  endforeach()
endif()
list(JOIN objects " " objects)
string(APPEND ninja "build driver.o: driver ${CORPUS}/driver.c\nbuild driver: link driver.o ${objects}\n")
file(WRITE "${build}/build.ninja.new" "${ninja}")
file(COPY_FILE "${build}/build.ninja.new" "${build}/build.ninja" ONLY_IF_DIFFERENT)

execute_process(COMMAND "${NINJA}" -C "${build}" -j "${JOBS}" --quiet RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "${CONFIG}: the controllers or the driver did not compile (${gen})")
endif()

execute_process(COMMAND ${RUNNER} "${build}/driver" "${CORPUS}/rows.bin"
                OUTPUT_FILE "${build}/digests.txt" RESULT_VARIABLE ran)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "${CONFIG}: the driver failed (${ran})")
endif()

file(STRINGS "${build}/digests.txt" got)
file(STRINGS "${CORPUS}/expected.txt" expected)
list(LENGTH expected count)
list(LENGTH got gotCount)
if(NOT gotCount EQUAL count)
  message(FATAL_ERROR "${CONFIG}: ${gotCount} digests for ${count} systems")
endif()
set(differ 0)
set(first -1)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET got ${i} g)
  list(GET expected ${i} e)
  if(NOT g STREQUAL e)
    math(EXPR differ "${differ} + 1")
    if(first EQUAL -1)
      set(first ${i})
    endif()
  endif()
endforeach()
if(differ EQUAL 0)
  message(STATUS "${CONFIG}: ${count} systems, every row's outputs and report as the engine's")
  return()
endif()
execute_process(COMMAND ${RUNNER} "${build}/driver" "${CORPUS}/rows.bin" --dump ${first}
                OUTPUT_FILE "${build}/dump.txt")
execute_process(COMMAND "${EXPLAIN}" explain "${CORPUS}" ${SYSTEMS} ${first} "${build}/dump.txt" ${ROWS} ${SEED}
                OUTPUT_VARIABLE why)
message(FATAL_ERROR "${CONFIG}: ${differ} of ${count} systems differ from the engine; the first:\n${why}")
