# Generates two development-set tracks and scores them: the generator and the
# scorer run end to end and the scorer prints its summary line.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${PYTHON} ${TOOLS}/make_devset.py ${WORK} --only steady_120_rock,change_100_130_rock
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_devset.py failed: ${rc}")
endif()
execute_process(COMMAND ${PYTHON} ${TOOLS}/score.py --pulsor ${PULSOR} ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "score.py failed: ${rc}")
endif()
if(NOT out MATCHES "\nmean +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+")
  message(FATAL_ERROR "score.py printed no mean row")
endif()
