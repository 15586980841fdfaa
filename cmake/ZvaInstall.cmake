# SPDX-License-Identifier: Apache-2.0
# Install rules: the four libraries, their public headers, the zvst tool with
# its manual page (share/man/man1) and bash completion
# (share/bash-completion/completions), a CMake package (find_package(ZelvanST)
# with imported targets ZelvanST::IO, ZelvanST::ASN, ZelvanST::CSP and
# ZelvanST::ST, one per component) and one pkg-config file per library
# (zelvan-io, zelvan-asn, zelvan-csp, zelvan-st).
#
# The package file is written by hand rather than exported: the libraries
# carry their source include folders as usage requirements, which an export
# cannot relocate. It describes the shared-object layout of Linux; on Windows
# only the files are installed (DLLs to bin, import libraries to lib).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZVA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZelvanST)
# The headers go into a folder of their own (zva_io.h and the others are
# short names); pkg-config and the CMake package add it to the include path,
# so consumers keep writing #include "zva_st.h".
set(ZVA_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/zelvanst)

# Two kinds of install. Under the system prefix /usr (a distribution package)
# the files are where the loader and the compilers look anyway: the .pc files
# name the prefix literally and nothing carries a RUNPATH. Under any other
# prefix the install is relocatable: the .pc files name the prefix relative to
# their own folder and the libraries and zvst find their siblings through
# $ORIGIN, so that one build serves any `cmake --install --prefix`.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(ZVA_RELOCATABLE_DEFAULT OFF)
else()
  set(ZVA_RELOCATABLE_DEFAULT ON)
endif()
option(ZVA_RELOCATABLE_INSTALL
       "Relocatable install: prefix-relative .pc files and $ORIGIN RUNPATHs (OFF under /usr)"
       ${ZVA_RELOCATABLE_DEFAULT})
# The Python package's record of the way to the installed libraries
# (bindings/python). A distribution package leaves it out (the default under
# /usr): an architecture-independent package must not hold an architecture's
# library path, and the system loader finds the libraries there.
option(ZVA_PYTHON_INSTALL_RECORD
       "Install _install_location.py, the way from the Python package to the installed libraries"
       ${ZVA_RELOCATABLE_INSTALL})
if(ZVA_RELOCATABLE_INSTALL)
  file(RELATIVE_PATH ZVA_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" ZVA_PC_TO_PREFIX "${ZVA_PC_TO_PREFIX}")
  set(ZVA_PC_PREFIX "\${pcfiledir}/${ZVA_PC_TO_PREFIX}")
else()
  set(ZVA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()

# name;target;header;pkg-config module;pkg-config Requires;Requires.private
set(ZVA_INSTALL_PARTS
    "IO|ZelvanIO_v20|components/io/include/zva_io.h|zelvan-io||"
    "ASN|ZelvanASN_v20|components/asn/include/zva_asn.h|zelvan-asn|zelvan-io|"
    "CSP|ZelvanCSP_v20|components/csp/include/zva_csp.h|zelvan-csp|zelvan-io|"
    "ST|ZelvanST_v20|service/st/include/zva_st.h|zelvan-st|zelvan-io|zelvan-asn zelvan-csp")

foreach(part IN LISTS ZVA_INSTALL_PARTS)
  string(REPLACE "|" ";" fields "${part}")
  list(GET fields 0 ZVA_PC_PART)
  list(GET fields 1 ZVA_PC_LIBRARY)
  list(GET fields 2 header)
  list(GET fields 3 ZVA_PC_MODULE)
  list(GET fields 4 ZVA_PC_REQUIRES)
  list(GET fields 5 ZVA_PC_REQUIRES_PRIVATE)
  # Installed libraries find their siblings next to themselves.
  if(ZVA_RELOCATABLE_INSTALL)
    set_target_properties(${ZVA_PC_LIBRARY} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  install(TARGETS ${ZVA_PC_LIBRARY} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${ZVA_INSTALL_HEADERDIR})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/zelvan.pc.in
                 ${CMAKE_BINARY_DIR}/pkgconfig/${ZVA_PC_MODULE}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${ZVA_PC_MODULE}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

if(TARGET zvst)
  if(ZVA_RELOCATABLE_INSTALL)
    set_target_properties(zvst PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS zvst RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Built by tools/zvst where they go under the build folder.
  install(FILES ${CMAKE_BINARY_DIR}/share/bash-completion/completions/zvst
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
  if(ZVA_BUILD_MANPAGE)
    install(FILES ${CMAKE_BINARY_DIR}/share/man/man1/zvst.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

set(ZVA_LIBRARY_PREFIX ${CMAKE_SHARED_LIBRARY_PREFIX})
set(ZVA_LIBRARY_SUFFIX ${CMAKE_SHARED_LIBRARY_SUFFIX})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/ZelvanSTConfig.cmake.in ${CMAKE_BINARY_DIR}/ZelvanSTConfig.cmake
  INSTALL_DESTINATION ${ZVA_INSTALL_CMAKEDIR}
  PATH_VARS ZVA_INSTALL_HEADERDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZelvanSTConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZelvanSTConfig.cmake
              ${CMAKE_BINARY_DIR}/ZelvanSTConfigVersion.cmake
        DESTINATION ${ZVA_INSTALL_CMAKEDIR})

# Everything `cmake --install` copies from the build folder, as one target:
# `./dev demo` builds it, so that an install right after it finds every file
# (the test programs are not installed and need not be built for it).
add_custom_target(zva_installable)
foreach(part IN LISTS ZVA_INSTALL_PARTS)
  string(REPLACE "|" ";" fields "${part}")
  list(GET fields 1 library)
  add_dependencies(zva_installable ${library})
endforeach()
foreach(target zvst zvst_completion zvst_manpage)
  if(TARGET ${target})
    add_dependencies(zva_installable ${target})
  endif()
endforeach()
