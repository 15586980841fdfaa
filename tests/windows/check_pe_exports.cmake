# SPDX-License-Identifier: Apache-2.0
# Fails unless the export table of the DLL holds exactly the names in EXPORTS,
# undecorated, and the DLL imports nothing but the system's DLLs, our own and
# the crypto library: the compiler's runtime is linked in statically.
#   cmake -DOBJDUMP=... -DDLL=... -DEXPORTS=... -P check_pe_exports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${DLL}")
endif()

# The "[Ordinal/Name Pointer] Table" section lists one "[ n] name" per export.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" table "${dump}")
string(REGEX MATCHALL "[[] *[0-9]+[]] [^\n]+" entries "${table}")
set(actual "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^[[] *[0-9]+[]] " "" name "${entry}")
  list(APPEND actual ${name})
endforeach()
file(STRINGS ${EXPORTS} expected REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
list(SORT actual)
list(SORT expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "exports of ${DLL} differ:\n  expected: ${expected}\n  actual:   ${actual}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(allowed "^DLL Name: (KERNEL32|msvcrt|ZelvanIO_v20|ZelvanASN_v20|ZelvanCSP_v20|libgcrypt-20)\\.dll$")
foreach(import IN LISTS imports)
  if(NOT import MATCHES "${allowed}")
    message(FATAL_ERROR "${DLL} imports an unexpected DLL (${import}); the runtime must be static")
  endif()
endforeach()
list(LENGTH actual count)
message(STATUS "${DLL}: ${count} exports: ${actual}")
message(STATUS "${DLL}: ${imports}")
