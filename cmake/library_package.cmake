# The Debian packages of the library beside the command's: librec2csv1 holds
# the shared library, librec2csv-dev what building against it needs. Each
# package is a group of two components, its files and its Debian files.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_COMPONENT_UNSPECIFIED_GROUP rec2csv)
set(CPACK_COMPONENT_DEBIAN_GROUP rec2csv)
set(CPACK_DEBIAN_REC2CSV_PACKAGE_NAME rec2csv)
set(CPACK_DEBIAN_REC2CSV_DESCRIPTION
    "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
if(NOT REC2CSV_SHARED_LIBRARY)
  return()
endif()
list(APPEND CPACK_COMPONENTS_ALL library library_debian development
     development_debian)
# What the command's package suggests is the command's alone.
set(CPACK_DEBIAN_REC2CSV_PACKAGE_SUGGESTS "${CPACK_DEBIAN_PACKAGE_SUGGESTS}")
unset(CPACK_DEBIAN_PACKAGE_SUGGESTS)
set(CPACK_COMPONENT_LIBRARY_GROUP librec2csv1)
set(CPACK_COMPONENT_LIBRARY_DEBIAN_GROUP librec2csv1)
set(CPACK_COMPONENT_DEVELOPMENT_GROUP librec2csv-dev)
set(CPACK_COMPONENT_DEVELOPMENT_DEBIAN_GROUP librec2csv-dev)

set(CPACK_DEBIAN_LIBREC2CSV1_PACKAGE_NAME librec2csv1)
set(CPACK_DEBIAN_LIBREC2CSV1_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBREC2CSV1_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_LIBREC2CSV1_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBREC2CSV1_DESCRIPTION
    "values of records of 512 eight-bit samples, as rec2csv computes them
The shared library of rec2csv's C interface: it reads a record's header
text and 512 sample codes and gives the scaled x and y values as the exact
doubles the converter writes, the CSV text of a record, and the conversion of
a record by its base name, with a status and message for every failure.")

set(CPACK_DEBIAN_LIBREC2CSV-DEV_PACKAGE_NAME librec2csv-dev)
set(CPACK_DEBIAN_LIBREC2CSV-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBREC2CSV-DEV_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_LIBREC2CSV-DEV_PACKAGE_DEPENDS
    "librec2csv1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_LIBREC2CSV-DEV_DESCRIPTION
    "values of records of 512 eight-bit samples: development files
The header rec2csv.h, the CMake package (find_package(rec2csv) gives the
target rec2csv::rec2csv) and the pkg-config file of librec2csv, the library
that gives the scaled values, CSV text and conversion of a record exactly as
the rec2csv converter computes them.")

foreach(package librec2csv1 librec2csv-dev)
  if(package STREQUAL librec2csv1)
    set(component library_debian)
  else()
    set(component development_debian)
  endif()
  install(FILES debian/copyright DESTINATION share/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION share/doc/${package} COMPONENT ${component}
          EXCLUDE_FROM_ALL)
endforeach()

# Each package's description starts with its own summary line, which CPack
# would otherwise take from the project for every package; and the library's
# package has dpkg run ldconfig by a trigger, as Debian asks, instead of the
# maintainer scripts CPack writes for it.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_ldconfig_trigger.cmake)
