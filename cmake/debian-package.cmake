# The Debian package: cpack -G DEB in the build directory. Debian's own files
# (copyright, changelog, the lintian override) go into the package alone.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rec2csv)
set(CPACK_PACKAGE_VENDOR "rec2csv developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert records of 512 eight-bit samples into CSV files")
set(CPACK_PACKAGE_DESCRIPTION
    "rec2csv BASE reads the text header BASE.hdr and the 512 raw sample codes
of BASE.dat, scales every sample into an (x, y) pair and writes BASE.csv: 512
lines in an exact scientific number text, the same bytes on every run. It
reports each failure with a message and its exit status, and never damages an
existing CSV file when its inputs cannot be read.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "rec2csv developers <rec2csv@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# sbatch, for the job array's scripts.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS slurm-client)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A static binary has no shared libraries to depend on, and computing them
# would only need the file utility; a dynamic build gets them computed.
if(REC2CSV_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_STRIP_FILES ON)
include(cmake/library_package.cmake)
set(rec2csv_doc share/doc/rec2csv)
add_custom_command(
  OUTPUT changelog.gz
  COMMAND ${GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog
          > changelog.gz
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog
  COMMENT "Compressing the Debian changelog")
add_custom_target(debian_changelog ALL DEPENDS changelog.gz)
install(FILES debian/copyright DESTINATION ${rec2csv_doc}
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${rec2csv_doc} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES debian/rec2csv.lintian-overrides
        DESTINATION share/lintian/overrides RENAME rec2csv
        COMPONENT debian EXCLUDE_FROM_ALL)
include(CPack)
