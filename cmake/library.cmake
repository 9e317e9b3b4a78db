# The C interface of include/rec2csv.h as a shared library (librec2csv.so.1,
# or rec2csv.dll with its import library), its installed CMake package and
# pkg-config file. It is made from the sources of the interface and the
# layers below it (src/CMakeLists.txt), without the command line, compiled
# a second time as position-independent code, so that the command's own
# static binary keeps the code it has.
option(REC2CSV_SHARED_LIBRARY "Build and install the shared library" ON)
if(NOT REC2CSV_SHARED_LIBRARY)
  return()
endif()

add_library(rec2csv_shared SHARED ${rec2csv_library_sources})
set_target_properties(rec2csv_shared PROPERTIES
  OUTPUT_NAME rec2csv
  EXPORT_NAME rec2csv
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
# Each source sees its own layer's inside, which src/CMakeLists.txt gives
# it, and the faces of the layers; the layers' own libraries keep each to
# the faces below it.
get_property(rec2csv_library_faces GLOBAL PROPERTY rec2csv_library_faces)
target_include_directories(rec2csv_shared
  PRIVATE ${rec2csv_library_faces}
  PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
         $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_definitions(rec2csv_shared PRIVATE REC2CSV_BUILDING
  REC2CSV_VERSION="${PROJECT_VERSION}")
target_link_libraries(rec2csv_shared PRIVATE
  $<BUILD_INTERFACE:FastFloat::fast_float>)
if(NOT WIN32 AND NOT APPLE)
  # Only the interface is exported, under one version node; the C++ library's
  # template code the routines instantiate stays inside too.
  set(rec2csv_symbols ${PROJECT_SOURCE_DIR}/cmake/rec2csv.map)
  target_link_options(rec2csv_shared PRIVATE
    -Wl,--version-script=${rec2csv_symbols} -Wl,--no-undefined)
  set_property(TARGET rec2csv_shared APPEND PROPERTY LINK_DEPENDS
               ${rec2csv_symbols})
elseif(MINGW)
  # The DLL carries its C and C++ runtime, so that it needs no MinGW DLL
  # beside it.
  target_link_options(rec2csv_shared PRIVATE -static)
endif()

# Debian keeps libraries, and with them their pkg-config and CMake files, in a
# folder of the architecture's own under any prefix, which its dynamic
# loader, pkg-config and CMake all search.
if(CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_LIBDIR STREQUAL "lib"
   AND EXISTS /etc/debian_version)
  set(rec2csv_default_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(rec2csv_default_libdir ${CMAKE_INSTALL_LIBDIR})
endif()
set(REC2CSV_INSTALL_LIBDIR ${rec2csv_default_libdir} CACHE STRING
    "Where the library, its CMake package and pkg-config file are installed")

include(CMakePackageConfigHelpers)
set(rec2csv_cmake_dir ${REC2CSV_INSTALL_LIBDIR}/cmake/rec2csv)
install(TARGETS rec2csv_shared EXPORT rec2csvTargets
  LIBRARY DESTINATION ${REC2CSV_INSTALL_LIBDIR} COMPONENT library
          NAMELINK_COMPONENT development
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  ARCHIVE DESTINATION ${REC2CSV_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
install(FILES include/rec2csv.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
install(EXPORT rec2csvTargets NAMESPACE rec2csv::
        DESTINATION ${rec2csv_cmake_dir} COMPONENT development)
configure_package_config_file(cmake/rec2csvConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/rec2csvConfig.cmake
  INSTALL_DESTINATION ${rec2csv_cmake_dir})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/rec2csvConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/rec2csvConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/rec2csvConfigVersion.cmake
        DESTINATION ${rec2csv_cmake_dir} COMPONENT development)

# The pkg-config file finds its prefix from where it lies, so the same file
# serves an installation under any prefix and the Debian package.
set(rec2csv_pc_dir ${REC2CSV_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH rec2csv_pc_to_prefix /prefix/${rec2csv_pc_dir} /prefix)
string(REGEX REPLACE "/$" "" rec2csv_pc_to_prefix "${rec2csv_pc_to_prefix}")
configure_file(cmake/rec2csv.pc.in rec2csv.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/rec2csv.pc
        DESTINATION ${rec2csv_pc_dir} COMPONENT development)
