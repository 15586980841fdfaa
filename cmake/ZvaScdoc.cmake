# SPDX-License-Identifier: Apache-2.0
# cmake -DSCDOC=... -DSOURCE=page.scd -DOUTPUT=page.1 -P ZvaScdoc.cmake
# scdoc reads standard input and writes standard output; the page is written
# beside OUTPUT first and renamed, so a failed run leaves no partial page.
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${SOURCE}" OUTPUT_FILE "${OUTPUT}.tmp"
                ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "scdoc failed on ${SOURCE}: ${error}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
