# Fails when the README's demo block differs from what the demo prints: runs
# demo.cmake in WORK_DIR with standard output and standard error on one pipe,
# as a terminal shows them, and compares line for line with the fenced block
# after the marker line in README. The console's CR LF line ends are read as
# LF, as the block holds them.
#
#   cmake -DREADME=... -DDEMO_SCRIPT=... -DSKERROW=... -DSAMPLE=...
#         -DWORK_DIR=... -DSHOWN_COPY=... -DBUILD_FOLDER=... -P check_readme_demo.cmake
#
# The README shows the demo as the demo preset builds it, in build/default;
# in another build folder (BUILD_FOLDER, as the sanitize and plain presets
# have), that folder in the last line is read as build/default.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -DSKERROW=${SKERROW} -DSAMPLE=${SAMPLE} -DDEMO_DIR=${WORK_DIR}
    -DSHOWN_COPY=${SHOWN_COPY} -P ${DEMO_SCRIPT}
  OUTPUT_VARIABLE printed
  ERROR_VARIABLE printed
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the demo failed (${status}):\n${printed}")
endif()
string(REPLACE "\r\n" "\n" printed "${printed}")
string(REPLACE "Cleaned copy: ${BUILD_FOLDER}/" "Cleaned copy: build/default/" printed "${printed}")

set(marker "<!-- The demo's output, line for line")
file(READ ${README} readme)
string(FIND "${readme}" "${marker}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} has no line beginning \"${marker}\"")
endif()
string(SUBSTRING "${readme}" ${at} -1 readme)
string(FIND "${readme}" "\n```\n" open)
if(open EQUAL -1)
  message(FATAL_ERROR "no fenced block follows \"${marker}\" in ${README}")
endif()
math(EXPR open "${open} + 5")
string(SUBSTRING "${readme}" ${open} -1 block)
string(FIND "${block}" "```\n" close)
string(SUBSTRING "${block}" 0 ${close} block)

if(NOT printed STREQUAL block)
  file(WRITE ${WORK_DIR}/readme_block.txt "${block}")
  file(WRITE ${WORK_DIR}/printed.txt "${printed}")
  find_program(DIFF diff)
  if(DIFF)
    execute_process(COMMAND ${DIFF} -u readme_block.txt printed.txt WORKING_DIRECTORY ${WORK_DIR})
  else()
    message("The README's block:\n${block}\nThe demo prints:\n${printed}")
  endif()
  message(FATAL_ERROR "README.md's demo block differs from what the demo prints: "
    "compare ${WORK_DIR}/readme_block.txt with ${WORK_DIR}/printed.txt")
endif()
