# Run by CPack (CPACK_POST_BUILD_SCRIPTS) once the Debian packages are made. CPack gives a package
# that ships a shared library maintainer scripts that call ldconfig; Debian updates the linker's
# cache through the ldconfig trigger instead (the package's triggers file), and wants no such
# scripts. This takes them out of each package that has its own trigger, and packs it again.
# Input: CPACK_PACKAGE_FILES, CPACK_TARVO_DPKG_DEB (the dpkg-deb program).
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${CPACK_TARVO_DPKG_DEB}" --raw-extract "${deb}" "${tree}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${deb}")
  endif()
  if(EXISTS "${tree}/DEBIAN/triggers")
    file(STRINGS "${tree}/DEBIAN/triggers" triggers)
    if("activate-noawait ldconfig" IN_LIST triggers)
      foreach(script postinst postrm)
        set(path "${tree}/DEBIAN/${script}")
        if(EXISTS "${path}")
          file(READ "${path}" text)
          # Only the script CPack wrote, which does nothing but call ldconfig.
          string(REGEX REPLACE "#[^\n]*\n|set -e\n|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n|[ \t]*ldconfig\n|fi\n|\n" "" rest "${text}")
          if(NOT rest STREQUAL "")
            message(FATAL_ERROR "${deb}: ${script} does more than call ldconfig:\n${text}")
          endif()
          file(REMOVE "${path}")
        endif()
      endforeach()
      # dpkg-deb wants the control directory 0755 whatever the umask made it.
      file(CHMOD "${tree}/DEBIAN" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      execute_process(COMMAND "${CPACK_TARVO_DPKG_DEB}" --root-owner-group --build "${tree}" "${deb}"
                      OUTPUT_QUIET RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "cannot pack ${deb} again")
      endif()
    endif()
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
