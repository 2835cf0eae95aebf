# cmake -DTEMPLATE=<page.1.in> -DEXIT_STATUS=<entries> -DOUTPUT=<page.1> -DPROJECT_VERSION=...
#       -DMAN_DATE=... -DDBADM_PACKAGE_PREFIX=... -P render.cmake
# Fills a manual page template with the generated exit statuses and the build's
# values, then compresses it as Debian installs manual pages (<page.1>.gz).
file(READ "${EXIT_STATUS}" EXIT_STATUS)
string(REGEX REPLACE "\n$" "" EXIT_STATUS "${EXIT_STATUS}")
if(EXIT_STATUS STREQUAL "")
  message(FATAL_ERROR "${TEMPLATE}: no exit statuses")
endif()
# Every placeholder must have a value: configure_file would silently leave it empty.
file(READ "${TEMPLATE}" _template)
string(REGEX MATCHALL "@[A-Za-z_]+@" _placeholders "${_template}")
foreach(_p IN LISTS _placeholders)
  string(REPLACE "@" "" _name "${_p}")
  if(NOT DEFINED ${_name} OR "${${_name}}" STREQUAL "")
    message(FATAL_ERROR "${TEMPLATE}: ${_p} has no value")
  endif()
endforeach()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
execute_process(COMMAND gzip -9 -n -c "${OUTPUT}" OUTPUT_FILE "${OUTPUT}.gz" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  file(REMOVE "${OUTPUT}.gz")
  message(FATAL_ERROR "gzip ${OUTPUT} failed: ${_rc}")
endif()
