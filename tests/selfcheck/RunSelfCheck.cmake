# Runs one self-check suite of the built program the way a user would start it, in
# folders of its own, and judges the run by its exit status and its report.
#   -DPROGRAM=<Tavrin>  -DSWITCH=<--tavrin-...-selftest>  -DWORK=<fresh folder>
#   -DEXPECT=pass|fail  [-DMACHINE=<machine JSON>]  [-DEXPECT_LINE=<a line the report holds>]
#   [-DEXTRA_ARGS=<more arguments, ;-separated>]
# pass: exit 0, "RESULT: ALL CHECKS PASSED ✅", PASS lines and no FAIL line.
# fail: exit 1, "RESULT: FAILURES PRESENT ❌" and (when given) EXPECT_LINE.
foreach(var PROGRAM SWITCH WORK EXPECT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RunSelfCheck.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
foreach(sub home config data cache state runtime)
  file(MAKE_DIRECTORY "${WORK}/${sub}")
endforeach()
file(CHMOD_RECURSE "${WORK}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(report "${WORK}/report.txt")

set(environment
  "TAVRIN_HOME=${WORK}/home" "XDG_CONFIG_HOME=${WORK}/config" "XDG_DATA_HOME=${WORK}/data"
  "XDG_CACHE_HOME=${WORK}/cache" "XDG_STATE_HOME=${WORK}/state"
  "XDG_RUNTIME_DIR=${WORK}/runtime"
  # No session bus: the run offers nothing on the user's desktop.
  "DBUS_SESSION_BUS_ADDRESS=unix:path=${WORK}/no-bus"
  "QT_QPA_PLATFORM=offscreen" "QT_QUICK_BACKEND=software")
if(DEFINED MACHINE)
  list(APPEND environment "TAVRIN_AUDIO_MACHINE=${MACHINE}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${environment}
          "${PROGRAM}" "${SWITCH}" --tavrin-selftest-out "${report}" ${EXTRA_ARGS}
  RESULT_VARIABLE status
  TIMEOUT 240)

if(NOT EXISTS "${report}")
  message(FATAL_ERROR "${SWITCH}: no report was written (exit status ${status})")
endif()
file(READ "${report}" text)
message("${text}")

if(EXPECT STREQUAL "pass")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${SWITCH}: exit status ${status}, expected 0")
  endif()
  if(NOT text MATCHES "\nRESULT: ALL CHECKS PASSED ✅\n$")
    message(FATAL_ERROR "${SWITCH}: the report does not end in the passing verdict")
  endif()
  if(text MATCHES "\\[FAIL\\]" OR text MATCHES "  FAIL — ")
    message(FATAL_ERROR "${SWITCH}: the report holds a failing check")
  endif()
  if(NOT text MATCHES "\\[PASS\\]" AND NOT text MATCHES "  PASS — ")
    message(FATAL_ERROR "${SWITCH}: the report holds no check at all")
  endif()
elseif(EXPECT STREQUAL "fail")
  if(NOT status EQUAL 1)
    message(FATAL_ERROR "${SWITCH}: exit status ${status}, expected 1")
  endif()
  if(NOT text MATCHES "\nRESULT: FAILURES PRESENT ❌\n$")
    message(FATAL_ERROR "${SWITCH}: the report does not end in the failing verdict")
  endif()
  if(DEFINED EXPECT_LINE)
    string(FIND "${text}" "${EXPECT_LINE}\n" at)
    if(at LESS 0)
      message(FATAL_ERROR "${SWITCH}: the report lacks the line \"${EXPECT_LINE}\"")
    endif()
  endif()
else()
  message(FATAL_ERROR "EXPECT is pass or fail, not ${EXPECT}")
endif()
