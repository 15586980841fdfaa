# SPDX-License-Identifier: Apache-2.0
# Windows: a module-definition file names the same exports, undecorated (the
# functions are cdecl), and the DLL is called <target>.dll, without the "lib"
# prefix of the GNU toolchain; the import library is lib<target>.dll.a.
function(zva_windows_exports target names)
  set(def "LIBRARY ${target}.dll\nEXPORTS\n")
  foreach(name IN LISTS names)
    string(APPEND def "  ${name}\n")
  endforeach()
  set(def_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  file(WRITE ${def_file} "${def}")
  target_sources(${target} PRIVATE ${def_file})
  set_target_properties(${target} PROPERTIES PREFIX "")
endfunction()

# zva_add_library(NAME <target> SOURCES ... EXPORTS <file> [LINKS ...])
# A shared library whose dynamic symbol table holds exactly the names listed in
# the EXPORTS file (one per line): the version script hides everything else,
# including C++ runtime template instantiations that visibility alone lets out.
function(zva_add_library)
  cmake_parse_arguments(ARG "" "NAME;EXPORTS" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${ARG_NAME} SHARED ${ARG_SOURCES})
  # The version script (or .def file) is written from the list at configure
  # time; an edited list re-runs CMake at the next build, so that a removed
  # name leaves the library at once instead of staying exported.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_EXPORTS})
  file(STRINGS ${ARG_EXPORTS} names REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
  if(WIN32)
    zva_windows_exports(${ARG_NAME} "${names}")
  else()
    set(script "{\n  global:\n")
    foreach(name IN LISTS names)
      string(APPEND script "    ${name};\n")
    endforeach()
    string(APPEND script "  local:\n    *;\n};\n")
    set(script_file ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.map)
    file(CONFIGURE OUTPUT ${script_file} CONTENT "${script}" @ONLY)
    target_link_options(${ARG_NAME} PRIVATE "LINKER:--version-script=${script_file}"
                        "LINKER:--no-undefined")
  endif()
  set_property(TARGET ${ARG_NAME} APPEND PROPERTY LINK_DEPENDS ${ARG_EXPORTS})
  if(NOT WIN32)
    set_property(TARGET ${ARG_NAME} APPEND PROPERTY LINK_DEPENDS ${script_file})
  endif()
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_definitions(${ARG_NAME} PRIVATE ZVA_BUILDING_${ARG_NAME})
  if(ARG_LINKS)
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LINKS})
  endif()
  if(ARG_PRIVATE_LINKS)
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_PRIVATE_LINKS})
  endif()
endfunction()
