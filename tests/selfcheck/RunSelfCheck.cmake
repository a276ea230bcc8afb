# Runs one self-check suite of the built program the way a user would start it, in
# folders of its own, and judges the run by its exit status and its report.
#   -DPROGRAM=<Tavrin>  -DSWITCH=<--tavrin-...-selftest>  -DWORK=<fresh folder>
#   -DEXPECT=pass|fail  [-DMACHINE=<machine JSON>]  [-DEXPECT_LINE=<a line the report holds>]
#   [-DEXPECT_LINE_START=<the start of a line the report holds>;...]
#   [-DLV2_PATH=<plug-in folders>]  [-DPASS_VERDICT=<last line>  -DFAIL_VERDICT=<last line>]
#   [-DKNOWN_FAILURES=<line start>;...]  (with EXPECT=fail: every FAIL line starts with one
#   of these, and each of them is there: a known gap, and nothing else, fails the run)
#   [-DEXTRA_ARGS=<more arguments, ;-separated>]
#   [-DAUDIO_SERVER=pipewire]  (on the private PipeWire session the run is launched in)
# pass: exit 0, the passing verdict last ("RESULT: ALL CHECKS PASSED ✅" unless the suite
#       ends in its own), PASS lines and no FAIL line.
# fail: exit 1, the failing verdict last ("RESULT: FAILURES PRESENT ❌").
# Either way the report holds EXPECT_LINE (and, for each EXPECT_LINE_START, a line
# starting with it) when it is given.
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
if(NOT DEFINED PASS_VERDICT)
  set(PASS_VERDICT "RESULT: ALL CHECKS PASSED ✅")
endif()
if(NOT DEFINED FAIL_VERDICT)
  set(FAIL_VERDICT "RESULT: FAILURES PRESENT ❌")
endif()

set(environment
  "TAVRIN_HOME=${WORK}/home" "XDG_CONFIG_HOME=${WORK}/config" "XDG_DATA_HOME=${WORK}/data"
  "XDG_CACHE_HOME=${WORK}/cache" "XDG_STATE_HOME=${WORK}/state"
  "XDG_RUNTIME_DIR=${WORK}/runtime"
  # No session bus: the run offers nothing on the user's desktop.
  "DBUS_SESSION_BUS_ADDRESS=unix:path=${WORK}/no-bus"
  "QT_QPA_PLATFORM=offscreen" "QT_QUICK_BACKEND=software")
# The suites judge the simulated machine, even where a desktop's audio server answers,
# unless the run is on a private PipeWire session (cmake/tests/run-on-private-pipewire
# points PIPEWIRE_RUNTIME_DIR at it; nothing of the user's is reachable from there).
if(AUDIO_SERVER STREQUAL "pipewire")
  if(NOT DEFINED ENV{PIPEWIRE_RUNTIME_DIR})
    message(FATAL_ERROR "${SWITCH}: AUDIO_SERVER=pipewire outside a private PipeWire session")
  endif()
  list(APPEND environment "TAVRIN_AUDIO_SERVER=pipewire")
else()
  list(APPEND environment "TAVRIN_AUDIO_SERVER=simulated")
endif()
if(DEFINED MACHINE)
  list(APPEND environment "TAVRIN_AUDIO_MACHINE=${MACHINE}")
endif()
if(DEFINED LV2_PATH)
  list(APPEND environment "LV2_PATH=${LV2_PATH}")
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
  string(LENGTH "${text}" text_length)
  string(LENGTH "\n${PASS_VERDICT}\n" verdict_length)
  string(FIND "${text}" "\n${PASS_VERDICT}\n" verdict_at REVERSE)
  math(EXPR verdict_end "${verdict_at} + ${verdict_length}")
  if(verdict_at LESS 0 OR NOT verdict_end EQUAL text_length)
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
  string(LENGTH "${text}" text_length)
  string(LENGTH "\n${FAIL_VERDICT}\n" verdict_length)
  string(FIND "${text}" "\n${FAIL_VERDICT}\n" verdict_at REVERSE)
  math(EXPR verdict_end "${verdict_at} + ${verdict_length}")
  if(verdict_at LESS 0 OR NOT verdict_end EQUAL text_length)
    message(FATAL_ERROR "${SWITCH}: the report does not end in the failing verdict")
  endif()
else()
  message(FATAL_ERROR "EXPECT is pass or fail, not ${EXPECT}")
endif()
if(DEFINED KNOWN_FAILURES)
  foreach(known ${KNOWN_FAILURES})
    string(FIND "${text}" "\n${known}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${SWITCH}: the known failure \"${known}\" is not reported")
    endif()
  endforeach()
  string(REGEX MATCHALL "\n[^\n]*\\[FAIL\\][^\n]*" failures "${text}")
  foreach(failure ${failures})
    string(SUBSTRING "${failure}" 1 -1 failure)
    set(known_one OFF)
    foreach(known ${KNOWN_FAILURES})
      string(FIND "${failure}" "${known}" at)
      if(at EQUAL 0)
        set(known_one ON)
      endif()
    endforeach()
    if(NOT known_one)
      message(FATAL_ERROR "${SWITCH}: an unexpected failure: \"${failure}\"")
    endif()
  endforeach()
endif()
if(DEFINED EXPECT_LINE)
  string(FIND "${text}" "${EXPECT_LINE}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "${SWITCH}: the report lacks the line \"${EXPECT_LINE}\"")
  endif()
endif()
foreach(line_start ${EXPECT_LINE_START})
  string(FIND "${text}" "\n${line_start}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${SWITCH}: the report lacks a line starting \"${line_start}\"")
  endif()
endforeach()
