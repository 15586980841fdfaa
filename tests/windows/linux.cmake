# SPDX-License-Identifier: Apache-2.0
# The Linux build: the call recorder, preloaded into the CSP and ASN test
# programs by ./dev test-windows to record the calls that the Windows build
# replays. (The certificates, signatures and digests of the list codec tests
# are recorded by the PKI helpers themselves, with ZVA_PKI_RECORD.)
add_library(zva_call_recorder MODULE ${ZVA_WIN_TESTS_DIR}/replay/call_recorder.cpp
                                     ${ZVA_WIN_TESTS_DIR}/replay/call_records.cpp)
target_include_directories(zva_call_recorder PRIVATE
  ${ZVA_WIN_TESTS_DIR}/replay
  $<TARGET_PROPERTY:ZelvanASN_v20,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:ZelvanCSP_v20,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(zva_call_recorder PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
set_target_properties(zva_call_recorder PROPERTIES LIBRARY_OUTPUT_DIRECTORY
                                                   ${CMAKE_BINARY_DIR}/lib)
