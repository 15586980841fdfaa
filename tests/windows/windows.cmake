# SPDX-License-Identifier: Apache-2.0
# The win32 build: test programs cross-built with the same toolchain as the
# DLLs (GoogleTest from source), run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).

# Paths handed to the programs at build time, as Wine sees the host's
# filesystem (drive Z: is /).
function(zva_wine_path out path)
  get_filename_component(absolute "${path}" ABSOLUTE)
  set(${out} "Z:${absolute}" PARENT_SCOPE)
endfunction()

set(ZVA_WINDOWS_FIXTURES_DIR ${CMAKE_BINARY_DIR}/fixtures CACHE PATH
    "Folder of the fixtures that the Linux program zva_windows_fixtures writes")
set(ZVA_TESTDATA_DIR "${PROJECT_SOURCE_DIR}/../shared/testdata" CACHE PATH
    "Folder of shared test data (Wycheproof vectors)")
zva_wine_path(wine_fixtures_dir ${ZVA_WINDOWS_FIXTURES_DIR})
zva_wine_path(wine_testdata_dir ${ZVA_TESTDATA_DIR})
zva_wine_path(wine_st_exports ${PROJECT_SOURCE_DIR}/service/st/exports.txt)

# libgcrypt's DLLs ship beside ours; the programs find them there.
get_filename_component(gcrypt_bin_dir "${GCRYPT_INCLUDE_DIR}/../bin" ABSOLUTE)
set(ZVA_CRYPTO_DLLS ${gcrypt_bin_dir}/libgcrypt-20.dll ${gcrypt_bin_dir}/libgpg-error-0.dll)
add_custom_target(zva_crypto_dlls ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZVA_CRYPTO_DLLS} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  COMMENT "Copying the libgcrypt DLLs beside ours")

# The test support without OpenSSL: trace capture, the PKI helpers answered
# from the Linux run's records (pki_replay/pki.h comes before the real one),
# and the replay of recorded component calls.
add_library(zva_win_test_support STATIC
  ${ZVA_SUITES_DIR}/support/trace_capture.cpp ${ZVA_SUITES_DIR}/support/alloc_sweep.cpp
  ${ZVA_WIN_TESTS_DIR}/pki_replay/pki.cpp
  ${ZVA_WIN_TESTS_DIR}/replay/call_records.cpp)
target_include_directories(zva_win_test_support PUBLIC
  ${ZVA_WIN_TESTS_DIR}/pki_replay ${ZVA_SUITES_DIR}/support ${ZVA_WIN_TESTS_DIR}
  ${ZVA_WIN_TESTS_DIR}/replay)
target_compile_definitions(zva_win_test_support PUBLIC
  ZVA_WINDOWS_FIXTURES_DIR="${wine_fixtures_dir}")
target_compile_definitions(zva_win_test_support PRIVATE ZVA_TESTDATA_DIR="${wine_testdata_dir}")
target_link_libraries(zva_win_test_support PUBLIC ZelvanIO_v20 ZelvanIO_testing ZelvanASN_v20
                                                  ZelvanCSP_v20 GTest::gtest)

# zva_win_test(NAME <name> SOURCES ... [LINKS ...]): one program, one CTest test.
function(zva_win_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LINKS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE zva_win_test_support ${ARG_LINKS} GTest::gtest_main)
  target_compile_definitions(${ARG_NAME} PRIVATE ZVA_TESTDATA_DIR="${wine_testdata_dir}")
  add_dependencies(${ARG_NAME} zva_crypto_dlls)
  # Each program's counts go to an XML report, which ./dev test-windows sums.
  zva_wine_path(wine_report ${CMAKE_BINARY_DIR}/reports/${ARG_NAME}.xml)
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME} --gtest_output=xml:${wine_report})
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT 900)
endfunction()

zva_win_test(NAME win_io_test SOURCES ${ZVA_SUITES_DIR}/io/io_test.cpp LINKS ZelvanIO_v20)
# The IO test sets environment variables with the POSIX calls.
target_compile_options(win_io_test PRIVATE -include ${ZVA_WIN_TESTS_DIR}/posix_env.h)

# The library: record sets, frame, the DLL itself, and both list codecs end
# to end (their certificates and signatures recorded on Linux).
zva_win_test(NAME win_st_test
  SOURCES ${ZVA_SUITES_DIR}/st/record_sets_test.cpp ${ZVA_SUITES_DIR}/st/frame_test.cpp
          ${ZVA_SUITES_DIR}/st/url_codec_test.cpp ${ZVA_SUITES_DIR}/st/sign_token_codec_test.cpp
          ${ZVA_SUITES_DIR}/st/envelope_failures_test.cpp
          ${ZVA_WIN_TESTS_DIR}/dll_test.cpp
  LINKS ZelvanST_v20 ZelvanASN_v20 ZelvanCSP_v20 version)
target_compile_definitions(win_st_test PRIVATE ZVA_ST_EXPORTS_FILE="${wine_st_exports}")

# The CSP component on libgcrypt: the Wycheproof vectors, and every call of
# the Linux CSP tests replayed. nlohmann/json is header-only; only its own
# folder joins the include path, not the host's /usr/include.
set(json_include_dir ${CMAKE_CURRENT_BINARY_DIR}/json_include)
file(MAKE_DIRECTORY ${json_include_dir})
file(CREATE_LINK /usr/include/nlohmann ${json_include_dir}/nlohmann SYMBOLIC)
zva_win_test(NAME win_csp_test
  SOURCES ${ZVA_SUITES_DIR}/csp/wycheproof_test.cpp ${ZVA_SUITES_DIR}/csp/spki_parts.cpp
          ${ZVA_WIN_TESTS_DIR}/replay/csp_replay_test.cpp
  LINKS ZelvanCSP_v20)
target_include_directories(win_csp_test PRIVATE ${json_include_dir} ${ZVA_SUITES_DIR}/csp)

# The ASN component: every decode of the Linux ASN tests replayed.
zva_win_test(NAME win_asn_test SOURCES ${ZVA_WIN_TESTS_DIR}/replay/asn_replay_test.cpp
             LINKS ZelvanASN_v20)

# Each DLL exports exactly its listed functions and imports no runtime DLL.
foreach(lib ZelvanIO_v20 ZelvanASN_v20 ZelvanCSP_v20 ZelvanST_v20)
  string(REGEX REPLACE "^Zelvan(.*)_v20$" "\\1" short ${lib})
  string(TOLOWER ${short} short)
  if(short STREQUAL "st")
    set(exports ${PROJECT_SOURCE_DIR}/service/st/exports.txt)
  else()
    set(exports ${PROJECT_SOURCE_DIR}/components/${short}/exports.txt)
  endif()
  add_test(NAME win_exports_${short}
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDLL=$<TARGET_FILE:${lib}>
                   -DEXPORTS=${exports} -P ${ZVA_WIN_TESTS_DIR}/check_pe_exports.cmake)
endforeach()
