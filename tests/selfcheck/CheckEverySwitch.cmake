# Fails when the program offers a self-check switch that no test of this folder runs.
#   -DPROGRAM=<Tavrin>  -DTESTS=<the folder's CTestTestfile.cmake>
#   [-DCOVERED_BY_OTHERS=<switch>;...]  (switches a suite's run starts itself)
foreach(var PROGRAM TESTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckEverySwitch.cmake needs -D${var}=...")
  endif()
endforeach()

file(READ "${TESTS}" registered)
string(REGEX MATCHALL "-DSWITCH=--tavrin-[a-z0-9-]+-selftest" runs "${registered}")
set(covered ${COVERED_BY_OTHERS})
foreach(run ${runs})
  string(REPLACE "-DSWITCH=" "" run "${run}")
  list(APPEND covered "${run}")
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM=offscreen
          "${PROGRAM}" --help
  OUTPUT_VARIABLE usage ERROR_VARIABLE usage
  RESULT_VARIABLE status
  TIMEOUT 30)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help: exit status ${status}")
endif()
string(REGEX MATCHALL "--tavrin-[a-z0-9-]+-selftest" offered "${usage}")
list(REMOVE_DUPLICATES offered)
list(LENGTH offered count)
if(count EQUAL 0)
  message(FATAL_ERROR "the usage text names no self-check switch")
endif()
set(missing)
foreach(switch ${offered})
  list(FIND covered "${switch}" at)
  if(at LESS 0)
    list(APPEND missing "${switch}")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "self-check switches no test runs: ${missing}")
endif()
message("${count} self-check switches, each run by a test")
