# The demo: skerrow on a copy of the sample, so that the cleaned copy is made
# in DEMO_DIR and never beside the bundled file. The demo target runs it in
# the build tree; the test readme_demo_block runs it in a scratch folder and
# compares what it prints with the README's demo block.
#
#   cmake -DSKERROW=... -DSAMPLE=... -DDEMO_DIR=... -DSHOWN_COPY=... -P demo.cmake
#
# SHOWN_COPY is the cleaned copy's path as the last line shows it, from the
# project's folder. skerrow's output goes straight to the caller's terminal.
file(COPY_FILE ${SAMPLE} ${DEMO_DIR}/site1.dat)
execute_process(COMMAND ${SKERROW} site1.dat WORKING_DIRECTORY ${DEMO_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "skerrow ended with status ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "Cleaned copy: ${SHOWN_COPY}")
