# SPDX-License-Identifier: Apache-2.0
# `cmake --install`: the tool, the runtime library, the plug-in module, the public headers, the
# CMake package (vondrelConfig.cmake, its version file, the exported targets) and vondrel.pc:
#
#   <prefix>/bin/vondrel
#   <prefix>/<libdir>/libvondrel.so, libvondrel_runtime.so
#   <prefix>/<libdir>/vondrel/vondrel.qeb       found by the runtime from its own place
#   <prefix>/include/vondrel/*.h
#   <prefix>/<libdir>/cmake/vondrel/            find_package(vondrel)
#   <prefix>/<libdir>/pkgconfig/vondrel.pc
#   <prefix>/share/doc/vondrel/                 README, CHANGELOG, LICENSE, docs/ (the manual), examples/
#   <prefix>/share/man/man1/vondrel.1           the manual page, made of the program's help texts
#
# Each file finds what it loads relative to its own place (RUNPATH $ORIGIN/...), so a tree
# installed under any prefix runs without environment variables.
include(CMakePackageConfigHelpers)

set(VONDREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vondrel)
set(VONDREL_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/vondrel)
set(VONDREL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The relative path from one installed folder to another.
function(vondrel_relative_path out from to)
  file(RELATIVE_PATH rel /prefix/${from} /prefix/${to})
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(rel .)
  endif()
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

vondrel_relative_path(vondrel_bin_to_lib ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
# The second entry is for the copy in the Python package (vondrel/bin/vondrel beside vondrel/'s
# libraries).
set_target_properties(vondrel_cli PROPERTIES INSTALL_RPATH "\$ORIGIN/${vondrel_bin_to_lib}:\$ORIGIN/..")
set_target_properties(vondrel_runtime PROPERTIES EXPORT_NAME runtime)
set_target_properties(vondrel_plugin PROPERTIES EXPORT_NAME plugin)
set_target_properties(vondrel_cli PROPERTIES EXPORT_NAME tool)

# The version header's target (every installed target takes the installed include folder).
set_target_properties(vondrel_version PROPERTIES EXPORT_NAME version)

# The C++ library libvondrel is vondrel::vondrel.
set_target_properties(vondrel_api PROPERTIES EXPORT_NAME vondrel)

install(TARGETS vondrel_api vondrel_runtime vondrel_version vondrel_cli
  EXPORT vondrelTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
)
install(TARGETS vondrel_plugin EXPORT vondrelTargets LIBRARY DESTINATION ${VONDREL_PLUGIN_DIR})

# The public headers: include/vondrel/ and the generated version header.
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/include/vondrel)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vondrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          FILES_MATCHING PATTERN "*.h")
endif()
install(FILES ${PROJECT_BINARY_DIR}/include/vondrel/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vondrel)

install(EXPORT vondrelTargets NAMESPACE vondrel:: DESTINATION ${VONDREL_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vondrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/vondrelConfig.cmake INSTALL_DESTINATION ${VONDREL_CMAKE_DIR})
# 0.x versions promise nothing across minor versions; from 1.0 on, across one major version.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(vondrel_compatibility SameMinorVersion)
else()
  set(vondrel_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/vondrelConfigVersion.cmake
  COMPATIBILITY ${vondrel_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/cmake/vondrelConfig.cmake ${PROJECT_BINARY_DIR}/cmake/vondrelConfigVersion.cmake
        DESTINATION ${VONDREL_CMAKE_DIR})

# vondrel.pc names its prefix relative to its own folder, so it holds under any prefix.
vondrel_relative_path(VONDREL_PC_TO_PREFIX ${VONDREL_PKGCONFIG_DIR} "")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vondrel.pc.in ${PROJECT_BINARY_DIR}/cmake/vondrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/vondrel.pc DESTINATION ${VONDREL_PKGCONFIG_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The manual the README links to, kept at the same relative place.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md")
# The examples the README and the manual use, beside them as in the source tree.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${VONDREL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
