# The Windows package, built by CPack from the install: `cpack -G ZIP` in a Windows build tree
# (scripts/check-windows-package.sh builds and inspects it and runs its agent under Wine). One
# folder, to unpack anywhere: tarvo-agent.exe and tarvo-connect.exe with the message catalogue
# beside them (the framework finds it in the program's own directory), and the connector kit's
# headers (include/tarvo/connect) and static library with the expat it needs (lib/). The programs
# are linked statically (the toolchain file's -static), so they need no DLL but the system's.
# Included last from the top-level CMakeLists.txt in a Windows build.
tarvo_require_targets("the Windows package" tarvo-agent tarvo-connect tarvo_connect)

install(TARGETS tarvo-agent tarvo-connect RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/data/VelTarvoErrorCatalog.msg DESTINATION .)
install(TARGETS tarvo_connect ARCHIVE DESTINATION lib LIBRARY DESTINATION lib RUNTIME DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/connect/include/tarvo/connect DESTINATION include/tarvo
  FILES_MATCHING PATTERN "*.h")
# A connector that links the static kit links expat too: the cross-built one it was built with.
# (EXPAT_LIBRARY is the cache entry that connect/'s find_package(EXPAT) fills.)
install(FILES ${EXPAT_LIBRARY} DESTINATION lib)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tarvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "tarvo-${PROJECT_VERSION}-windows-x86_64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
