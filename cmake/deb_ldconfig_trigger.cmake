# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS).
# CPack gives a package with a shared library maintainer scripts that call
# ldconfig; Debian has dpkg run it once by a trigger instead. This rebuilds
# each such package with the trigger and without those scripts.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  if(NOT EXISTS ${tree}/DEBIAN/shlibs)
    file(REMOVE_RECURSE ${tree})
    continue()
  endif()
  foreach(script postinst postrm)
    set(path ${tree}/DEBIAN/${script})
    if(EXISTS ${path})
      file(READ ${path} text)
      # Only CPack's own script, which does nothing but call ldconfig.
      string(REGEX REPLACE "#![^\n]*\n|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|[ \t\n]" ""
             rest "${text}")
      if(rest STREQUAL "")
        file(REMOVE ${path})
      endif()
    endif()
  endforeach()
  file(WRITE ${tree}/DEBIAN/triggers "activate-noawait ldconfig\n")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
