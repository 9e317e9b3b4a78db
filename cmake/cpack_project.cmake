# Read by cpack for each generator. The Debian packages of the components
# carry their own summary line (cmake/library_package.cmake), which CPack
# prepends to only when the project's summary is not its default.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEB_COMPONENT_INSTALL)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
# Without dpkg-shlibdeps CPack makes the library's package all the same, but
# with no dependencies at all, though it needs the C and C++ runtimes:
# making the packages stops instead, naming what to install. (Without file
# CPack stops too, but names no package.)
if(CPACK_GENERATOR STREQUAL "DEB" AND (CPACK_DEBIAN_PACKAGE_SHLIBDEPS OR
   CPACK_DEBIAN_LIBREC2CSV1_PACKAGE_SHLIBDEPS))
  foreach(tool IN ITEMS dpkg-shlibdeps:dpkg-dev file:file)
    string(REPLACE ":" ";" tool "${tool}")
    list(GET tool 0 program)
    list(GET tool 1 package)
    find_program(rec2csv_tool_${program} ${program})
    if(NOT rec2csv_tool_${program})
      message(FATAL_ERROR "Making the Debian packages needs ${program}, "
              "which finds their dependencies: apt-get install ${package}")
    endif()
  endforeach()
endif()
