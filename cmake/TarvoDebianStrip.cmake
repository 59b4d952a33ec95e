# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files before the Debian packages are made,
# as Debian's own builds strip: programs and shared libraries lose their symbols and the .comment
# and .note sections, static libraries only their debugging sections (their symbols are what a
# link needs). Input: CPACK_TEMPORARY_INSTALL_DIRECTORY, CPACK_TARVO_STRIP (the strip program).
set(sections --remove-section=.comment --remove-section=.note)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  elseif(file MATCHES "\\.a$")
    set(how --strip-debug --enable-deterministic-archives ${sections})
  elseif(file MATCHES "/usr/bin/[^/]+$" OR file MATCHES "\\.so(\\.[0-9]+)*$")
    set(how --strip-unneeded ${sections})
  else()
    continue()
  endif()
  execute_process(COMMAND "${CPACK_TARVO_STRIP}" ${how} "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot strip ${file}")
  endif()
endforeach()
