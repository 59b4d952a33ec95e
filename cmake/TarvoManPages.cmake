# Man pages of tarvo-agent and tarvo-connect: help2man makes each from the program's own --help
# and the sections in docs/man/<program>.h2m, so a page never drifts from its program. Gzipped
# and installed under share/man/man1. They need help2man (Debian: help2man) and gzip; a build
# without them says so with -DTARVO_MAN_PAGES=OFF and installs no pages.
# Included from the top-level CMakeLists.txt.
include(GNUInstallDirs)
if(NOT TARVO_MAN_PAGES)
  return()
endif()
find_program(TARVO_HELP2MAN help2man)
find_program(TARVO_GZIP gzip)
if(NOT TARVO_HELP2MAN OR NOT TARVO_GZIP)
  message(FATAL_ERROR "The man pages need help2man and gzip (Debian: help2man): install them, "
                      "or configure with -DTARVO_MAN_PAGES=OFF")
endif()

set(tarvo_man_dir ${CMAKE_CURRENT_BINARY_DIR}/man)
set(tarvo_man_pages "")
tarvo_require_targets("the man pages" tarvo-agent tarvo-connect)
foreach(program tarvo-agent tarvo-connect)
  set(sections ${PROJECT_SOURCE_DIR}/docs/man/${program}.h2m)
  set(page ${tarvo_man_dir}/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${tarvo_man_dir}
    COMMAND ${TARVO_HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
            --include=${sections} --output=${page} $<TARGET_FILE:${program}>
    COMMAND ${TARVO_GZIP} -9nf ${page}
    DEPENDS ${program} ${sections}
    COMMENT "Man page ${program}.1"
    VERBATIM)
  list(APPEND tarvo_man_pages ${page}.gz)
endforeach()
add_custom_target(tarvo_man_pages ALL DEPENDS ${tarvo_man_pages})
install(FILES ${tarvo_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tarvo)
