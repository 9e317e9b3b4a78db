# The Windows download: `cpack` in the build directory makes
# rec2csv-VERSION-win64.zip, one folder holding the static rec2csv.exe, the
# library (its DLL, import library and header rec2csv.h), the manual page
# set as plain text by groff (where the build machine has it) and the
# licence, each with a name Windows opens. They are the component
# "download", and the zip holds that alone. The text files have CR LF line
# ends (cmake/crlf.cmake).
install(TARGETS rec2csv RUNTIME DESTINATION . COMPONENT download)
add_custom_command(
  OUTPUT LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/LICENSE
          -DOUT=LICENSE.txt -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake)
set(rec2csv_download_text LICENSE.txt)
if(TARGET rec2csv_shared)
  install(TARGETS rec2csv_shared RUNTIME DESTINATION . COMPONENT download
          ARCHIVE DESTINATION . COMPONENT download)
  add_custom_command(
    OUTPUT download/rec2csv.h
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/include/rec2csv.h
            -DOUT=download/rec2csv.h -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/include/rec2csv.h
            ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake)
  list(APPEND rec2csv_download_text download/rec2csv.h)
endif()
configure_file(docs/rec2csv.1.in rec2csv.1 @ONLY)
find_program(GROFF groff)
# The download itself (the windows preset) must hold the manual; a test
# build may go without it.
option(REC2CSV_DOWNLOAD "Refuse to make the Windows package without its manual" OFF)
if(GROFF)
  # ASCII, without the overstrikes of bold and underline, so that any editor
  # shows it as it is.
  add_custom_command(
    OUTPUT rec2csv.txt
    COMMAND ${GROFF} -man -Tascii -P-cbou rec2csv.1 > rec2csv-lf.txt
    COMMAND ${CMAKE_COMMAND} -DIN=rec2csv-lf.txt -DOUT=rec2csv.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/rec2csv.1
            ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    COMMENT "Setting the manual page as text")
  list(APPEND rec2csv_download_text rec2csv.txt)
elseif(REC2CSV_DOWNLOAD)
  message(FATAL_ERROR "The Windows download holds the manual, set as text by "
                      "groff: apt-get install groff-base")
else()
  message(STATUS "groff not found: the Windows package leaves out the manual "
                 "(apt-get install groff-base puts it in)")
endif()
add_custom_target(download_text ALL DEPENDS ${rec2csv_download_text})
list(TRANSFORM rec2csv_download_text PREPEND ${CMAKE_CURRENT_BINARY_DIR}/)
install(FILES ${rec2csv_download_text} DESTINATION . COMPONENT download)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME rec2csv)
set(CPACK_PACKAGE_VENDOR "rec2csv developers")
set(CPACK_PACKAGE_FILE_NAME rec2csv-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};rec2csv;download;/")
include(CPack)
