# Runs the program once and checks what a script calling it relies on: the exit status,
# and what each stream holds (a pattern each; without one the stream must be empty).
#   -DPROGRAM=<Tavrin>  -DARGS=<arguments, ;-separated>  -DEXIT=<status>
#   [-DOUT=<regular expression for standard output>] [-DERR=<... standard error>]
foreach(var PROGRAM EXIT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RunProgram.cmake needs -D${var}=...")
  endif()
endforeach()
execute_process(COMMAND "${PROGRAM}" ${ARGS}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT status STREQUAL "${EXIT}")
  message(FATAL_ERROR "${ARGS}: exit status ${status}, expected ${EXIT}\nout: ${out}\nerr: ${err}")
endif()
foreach(stream out err)
  string(TOUPPER ${stream} pattern)
  if(DEFINED ${pattern})
    if(NOT "${${stream}}" MATCHES "${${pattern}}")
      message(FATAL_ERROR "${ARGS}: standard ${stream} does not match \"${${pattern}}\":\n${${stream}}")
    endif()
  elseif(NOT "${${stream}}" STREQUAL "")
    message(FATAL_ERROR "${ARGS}: standard ${stream} should be empty:\n${${stream}}")
  endif()
endforeach()
