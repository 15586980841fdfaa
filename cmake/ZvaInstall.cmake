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
# The .pc files name the prefix relative to their own folder, so that they
# hold for any prefix given to `cmake --install --prefix`.
file(RELATIVE_PATH ZVA_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZVA_PC_TO_PREFIX "${ZVA_PC_TO_PREFIX}")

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
  set_target_properties(${ZVA_PC_LIBRARY} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${ZVA_PC_LIBRARY} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/zelvan.pc.in
                 ${CMAKE_BINARY_DIR}/pkgconfig/${ZVA_PC_MODULE}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${ZVA_PC_MODULE}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

if(TARGET zvst)
  set_target_properties(zvst PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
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
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZelvanSTConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZelvanSTConfig.cmake
              ${CMAKE_BINARY_DIR}/ZelvanSTConfigVersion.cmake
        DESTINATION ${ZVA_INSTALL_CMAKEDIR})
