# The Windows download: `cpack` in the build directory makes
# rec2csv-VERSION-win64.zip, one folder holding the static rec2csv.exe, the
# manual page set as plain text by groff (where the build machine has it)
# and the licence, each with a name Windows opens. They are the component
# "download", and the zip holds that alone: the library's DLL and headers
# are installed for builds against it, not shipped with the program.
install(TARGETS rec2csv RUNTIME DESTINATION . COMPONENT download)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT download)
configure_file(docs/rec2csv.1.in rec2csv.1 @ONLY)
find_program(GROFF groff)
if(GROFF)
  # ASCII, without the overstrikes of bold and underline, so that any editor
  # shows it as it is.
  add_custom_command(
    OUTPUT rec2csv.txt
    COMMAND ${GROFF} -man -Tascii -P-cbou rec2csv.1 > rec2csv.txt
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/rec2csv.1
    COMMENT "Setting the manual page as text")
  add_custom_target(manual_text ALL DEPENDS rec2csv.txt)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/rec2csv.txt DESTINATION .
          COMPONENT download)
else()
  message(STATUS "groff not found: the Windows package leaves out the manual")
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME rec2csv)
set(CPACK_PACKAGE_VENDOR "rec2csv developers")
set(CPACK_PACKAGE_FILE_NAME rec2csv-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};rec2csv;download;/")
include(CPack)
