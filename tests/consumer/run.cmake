# cmake -DPROGRAM=... -DEMULATOR=... -DEXPECTED=... -DOUTPUT=... -P run.cmake
# Runs the C program on the example record in the working directory and
# compares the CSV text it writes with the expected file.
separate_arguments(EMULATOR UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} RUN1 OUTPUT_FILE ${OUTPUT}
                ERROR_VARIABLE said RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the program ended with ${status}: ${said}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED}
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${OUTPUT} differs from ${EXPECTED}")
endif()
if(NOT said MATCHES "^rec2csv [0-9.]+, 512 lines")
  message(FATAL_ERROR "the program said: ${said}")
endif()
