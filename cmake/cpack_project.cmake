# Read by cpack for each generator. The Debian packages of the components
# carry their own summary line (cmake/library_package.cmake), which CPack
# prepends to only when the project's summary is not its default.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEB_COMPONENT_INSTALL)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
