# SPDX-License-Identifier: Apache-2.0
# The Python interpreter for the zelvanst module (bindings/python): the one its
# tests run with and whose site folder layout the install follows.
#
# ZVA_PYTHON is the first of the interpreter CMake finds and Debian's
# /usr/bin/python3 that imports pytest and cryptography (python3-pytest and
# python3-cryptography): a version manager's shim earlier on PATH often lacks
# the Debian packages.
#
# ZVA_PYTHON_TESTS is ON when the module's tests can run against this build:
# not in a sanitizer build (the interpreter would need the sanitizer runtime
# preloaded) and only when the libraries have the interpreter's pointer width
# (not in the -m32 build). ZVA_PYTHON_TEST_INTERPRETER is then the
# interpreter, else empty.
#
# ZVA_PYTHON_INSTALL_DIR is the module's install folder below the prefix.
find_package(Python3 COMPONENTS Interpreter QUIET)

function(zva_python_has_test_modules interpreter result)
  execute_process(COMMAND ${interpreter} -c "import pytest, cryptography"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    set(${result} ON PARENT_SCOPE)
  else()
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()

# Chosen anew at each configure until one with the test modules is found, so
# that installing them later takes effect; the choice is then kept.
if(NOT ZVA_PYTHON)
  set(candidates)
  if(Python3_EXECUTABLE)
    list(APPEND candidates ${Python3_EXECUTABLE})
  endif()
  list(APPEND candidates /usr/bin/python3)
  foreach(candidate IN LISTS candidates)
    if(EXISTS ${candidate})
      zva_python_has_test_modules(${candidate} usable)
      if(usable)
        set(ZVA_PYTHON ${candidate} CACHE FILEPATH
            "Python interpreter for the zelvanst module's tests and install folder")
        break()
      endif()
    endif()
  endforeach()
  if(NOT ZVA_PYTHON AND Python3_EXECUTABLE)
    message(STATUS "No Python interpreter with pytest and cryptography "
                   "(python3-pytest, python3-cryptography): the zelvanst tests will fail")
    set(ZVA_PYTHON ${Python3_EXECUTABLE})
  endif()
endif()

set(ZVA_PYTHON_TEST_INTERPRETER "")
set(ZVA_PYTHON_TESTS OFF)
set(ZVA_PYTHON_TESTS_WHY_NOT "")
if(NOT ZVA_PYTHON)
  set(ZVA_PYTHON_TESTS_WHY_NOT "no Python interpreter found")
elseif("${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}" MATCHES "-fsanitize")
  set(ZVA_PYTHON_TESTS_WHY_NOT "a sanitizer build")
else()
  execute_process(COMMAND ${ZVA_PYTHON} -c "import struct; print(struct.calcsize('P'))"
                  OUTPUT_VARIABLE python_pointer_size OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT python_pointer_size STREQUAL CMAKE_SIZEOF_VOID_P)
    set(ZVA_PYTHON_TESTS_WHY_NOT
        "${CMAKE_SIZEOF_VOID_P}-byte pointers here, ${python_pointer_size} in ${ZVA_PYTHON}")
  else()
    set(ZVA_PYTHON_TESTS ON)
    set(ZVA_PYTHON_TEST_INTERPRETER ${ZVA_PYTHON})
  endif()
endif()

# Debian's interpreter reads /usr/lib/python3/dist-packages and, for any other
# prefix such as /usr/local, <prefix>/lib/python3.N/dist-packages; others read
# the purelib folder of their posix_prefix scheme.
if(NOT ZVA_PYTHON_INSTALL_DIR AND ZVA_PYTHON)
  execute_process(
    COMMAND ${ZVA_PYTHON} -c [=[
import os, sys, sysconfig
prefix = sys.argv[1]
if "deb_system" in sysconfig.get_scheme_names():
    if prefix == "/usr":
        print("lib/python3/dist-packages")
    else:
        print("lib/python3.%d/dist-packages" % sys.version_info[1])
else:
    base = {"base": prefix, "platbase": prefix}
    print(os.path.relpath(sysconfig.get_path("purelib", "posix_prefix", vars=base), prefix))
]=] ${CMAKE_INSTALL_PREFIX}
    OUTPUT_VARIABLE python_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
endif()
if(NOT ZVA_PYTHON_INSTALL_DIR)
  if(NOT (rc EQUAL 0 AND python_dir))
    set(python_dir lib/python3/dist-packages)
  endif()
  set(ZVA_PYTHON_INSTALL_DIR ${python_dir} CACHE STRING
      "Folder below the install prefix that receives the zelvanst Python package")
endif()
