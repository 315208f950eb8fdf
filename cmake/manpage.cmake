# SPDX-License-Identifier: Apache-2.0
# The manual page vondrel(1), made of the help texts the program prints: `cmake -DTOOL=<vondrel>
# -DDOC_DIR=<the manual beside it> -DOUT=<vondrel.1> -P manpage.cmake`. The manual's folder as
# the program found it in the build tree is written as PREFIX/share/doc/vondrel, its installed
# place.

# The output of `vondrel ARGS...`, which must succeed.
function(vondrel_help out)
  execute_process(COMMAND ${TOOL} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "vondrel ${ARGN} exited with ${status}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A help text as lines that roff prints as they are: backslashes escaped, a line starting with a
# period or an apostrophe guarded, the manual's folder named by its installed place.
function(vondrel_roff out text)
  string(REPLACE "${DOC_DIR}" "PREFIX/share/doc/vondrel" text "${text}")
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

vondrel_help(version --version)
string(STRIP "${version}" version)
vondrel_help(usage --help)
vondrel_roff(usage "${usage}")
set(page ".TH VONDREL 1 \"\" \"${version}\" \"User Commands\"
.SH NAME
vondrel \\- evaluate, describe, check, draw and convert fuzzy inference systems
.SH SYNOPSIS
.B vondrel
.I command
.RI [ arguments ]
.SH DESCRIPTION
${usage}")
foreach(command IN ITEMS eval plot surface convert tune export-c)
  vondrel_help(help ${command} --help)
  vondrel_roff(help "${help}")
  string(APPEND page ".SH \"VONDREL ${command}\"\n${help}")
endforeach()
string(APPEND page ".SH FILES
.TP
.I PREFIX/share/doc/vondrel/docs
the manual: the commands (cli.md), the system file (system-file.md), Python, the C++ library,
Dask, the error identifiers (errors.md)
.TP
.I PREFIX/share/doc/vondrel/examples
example systems with their inputs and outputs
.PP
PREFIX is the folder vondrel is installed in, the one above the folder of the program.
")
file(WRITE ${OUT} "${page}")
