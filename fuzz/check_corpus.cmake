# Runs skerrow_differential on every file of the seed corpus (under EMULATOR,
# such as Wine, when one is given). Each is first
# copied to WORK_DIR/case.dat, so that the cleaned copy is made there, never
# in the source tree, and the name ends in .dat whatever the file is called.
file(GLOB cases LIST_DIRECTORIES false "${CORPUS}/*")
if(NOT cases)
  message(FATAL_ERROR "no files in ${CORPUS}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
foreach(case IN LISTS cases)
  file(COPY_FILE "${case}" "${WORK_DIR}/case.dat")
  execute_process(
    COMMAND ${EMULATOR} "${DIFFERENTIAL}" "${WORK_DIR}/case.dat"
    RESULT_VARIABLE result
    ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(SEND_ERROR "${case}: skerrow_differential ended with ${result}\n${errors}")
  endif()
endforeach()
