# Installation: the library with its agent and framework layers, the exported and platform
# headers, the connector kit with its headers, both programs, the message catalogue, the guides,
# a CMake package (find_package(VelTarvoClientHelper), with the components VelTarvoClientHelper
# and tarvo_connect) and a pkg-config file for each library. Included at the end of the top-level
# CMakeLists.txt.
#
# Every rule names the install component of the Debian package that ships it
# (TarvoPackage.cmake): tarvo (the programs and what they read at run time), connect_dev (the
# connector kit for building connectors), dev (the library for building hosts), python (the Python
# kit, placed where Debian's python3 finds it; pip installs it anywhere else). A plain
# `cmake --install` installs every component but python; the files that only a Debian package
# holds (copyright, changelog, examples) are EXCLUDE_FROM_ALL too.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

tarvo_require_targets("the installation" VelTarvoClientHelper veltarvo_agent qor_framework
                      tarvo_connect tarvo_connect_shared tarvo-agent tarvo-connect)

set(TARVO_PACKAGE VelTarvoClientHelper)
set(TARVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${TARVO_PACKAGE})
set(TARVO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvo)
# pkg-config files find the prefix from their own place, so the tree can be moved.
file(RELATIVE_PATH TARVO_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TARVO_PC_TO_PREFIX "${TARVO_PC_TO_PREFIX}")

# --- The connector kit (connect_dev): its own export set, so that a connector needs expat only,
# not Xerces-C. Two libraries: the static libtarvo_connect.a (VelTarvoClientHelper::tarvo_connect,
# pkg-config tarvo-connect) and the shared libtarvo-connect.so.1
# (VelTarvoClientHelper::tarvo_connect_shared, pkg-config tarvo-connect-shared).
install(TARGETS tarvo_connect
  EXPORT ${TARVO_PACKAGE}ConnectTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT connect_dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT connect_dev)
# The shared kit (on Linux): the library itself goes to the runtime package (libtarvo-connect1),
# its link name libtarvo-connect.so to the kit's -dev package, both in the kit's export set.
if(TARGET tarvo_connect_shared)
  install(TARGETS tarvo_connect_shared
    EXPORT ${TARVO_PACKAGE}ConnectTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT connect_runtime
            NAMELINK_COMPONENT connect_dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT connect_dev)
endif()
install(EXPORT ${TARVO_PACKAGE}ConnectTargets
  NAMESPACE ${TARVO_PACKAGE}::
  DESTINATION ${TARVO_CMAKE_DIR}
  COMPONENT connect_dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/connect/include/tarvo/connect
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvo
  COMPONENT connect_dev
  FILES_MATCHING PATTERN "*.h")
# The C interface.
install(FILES ${PROJECT_SOURCE_DIR}/connect/include/tarvo/connect.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvo
  COMPONENT connect_dev)
# A static kit brings expat to every link; a shared one keeps it to itself.
get_target_property(TARVO_CONNECT_TYPE tarvo_connect TYPE)
if(TARVO_CONNECT_TYPE STREQUAL "SHARED_LIBRARY")
  set(TARVO_CONNECT_PC_REQUIRES "Requires.private: expat")
else()
  set(TARVO_CONNECT_PC_REQUIRES "Requires: expat")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarvo-connect.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/tarvo-connect.pc @ONLY)
# The shared kit keeps expat to itself.
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarvo-connect-shared.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/tarvo-connect-shared.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tarvo-connect.pc
              ${CMAKE_CURRENT_BINARY_DIR}/tarvo-connect-shared.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT connect_dev)

# The CMake package's own files come with the kit: each component's targets come with the package
# of that component, and the configuration loads those that are installed, so a connector's
# find_package(... COMPONENTS tarvo_connect) works with the kit alone.
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VelTarvoClientHelperConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/${TARVO_PACKAGE}Config.cmake
  INSTALL_DESTINATION ${TARVO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${TARVO_PACKAGE}ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${TARVO_PACKAGE}Config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/${TARVO_PACKAGE}ConfigVersion.cmake
  DESTINATION ${TARVO_CMAKE_DIR}
  COMPONENT connect_dev)

# --- The library (dev): its archives, headers, targets and pkg-config file; needs Xerces-C.
install(TARGETS VelTarvoClientHelper veltarvo_agent qor_framework
  EXPORT ${TARVO_PACKAGE}Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(EXPORT ${TARVO_PACKAGE}Targets
  NAMESPACE ${TARVO_PACKAGE}::
  DESTINATION ${TARVO_CMAKE_DIR}
  COMPONENT dev)

file(GLOB TARVO_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/public/*.h)
file(GLOB TARVO_FRAMEWORK_HEADERS ${PROJECT_SOURCE_DIR}/platform/framework/*.h)
file(GLOB TARVO_AGENT_HEADERS ${PROJECT_SOURCE_DIR}/platform/agent/*.h)
install(FILES ${TARVO_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvo COMPONENT dev)
install(FILES ${TARVO_FRAMEWORK_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvo/framework
  COMPONENT dev)
install(FILES ${TARVO_AGENT_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvo/agent
  COMPONENT dev)

configure_file(${CMAKE_CURRENT_LIST_DIR}/VelTarvoClientHelper.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/${TARVO_PACKAGE}.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${TARVO_PACKAGE}.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

# --- The programs (tarvo), with the catalogue and the guides. The systemd unit and the man pages
# come from TarvoSystemdUnit.cmake and TarvoManPages.cmake, in the same component.
install(TARGETS tarvo-agent tarvo-connect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT tarvo)
# The framework finds its catalogues in share/tarvo beside the installed program or library.
install(FILES ${PROJECT_SOURCE_DIR}/data/VelTarvoErrorCatalog.msg DESTINATION share/tarvo
  COMPONENT tarvo)

# The guides for users and connector writers, gzipped (gzip -9n, as Debian compresses
# documentation) at build time.
find_program(TARVO_GZIP gzip REQUIRED)
set(tarvo_guides ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/protocol.md
                 ${PROJECT_SOURCE_DIR}/docs/connectors.md
                 ${PROJECT_SOURCE_DIR}/docs/connectors-python.md
                 ${PROJECT_SOURCE_DIR}/docs/packaging.md)
set(tarvo_guides_gz "")
foreach(guide IN LISTS tarvo_guides)
  get_filename_component(name ${guide} NAME)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/doc/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/doc
    COMMAND ${TARVO_GZIP} -9n -c ${guide} > ${out}
    DEPENDS ${guide}
    COMMENT "Guide ${name}.gz")
  list(APPEND tarvo_guides_gz ${out})
endforeach()
add_custom_target(tarvo_guides ALL DEPENDS ${tarvo_guides_gz})
install(FILES ${tarvo_guides_gz} DESTINATION ${TARVO_DOC_DIR} COMPONENT tarvo)

# --- The Python kit (python): the package and its metadata (made by the kit's own build backend,
# as pip would read them), in Debian's place for modules of every python3 version.
set(TARVO_PYTHON_INSTALL_DIR lib/python3/dist-packages
    CACHE STRING "Where the Debian package puts the Python connector kit (under the prefix)")
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  set(tarvo_dist_info_dir ${CMAKE_CURRENT_BINARY_DIR}/python-metadata)
  set(tarvo_dist_info_stamp ${tarvo_dist_info_dir}/made)
  add_custom_command(OUTPUT ${tarvo_dist_info_stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${tarvo_dist_info_dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${tarvo_dist_info_dir}
    COMMAND ${CMAKE_COMMAND} -E env PYTHONDONTWRITEBYTECODE=1
            ${Python3_EXECUTABLE} -c
            "import sys; sys.path.insert(0, sys.argv[1]); import tarvo_build; tarvo_build.prepare_metadata_for_build_wheel(sys.argv[2])"
            ${PROJECT_SOURCE_DIR}/python/build_backend ${tarvo_dist_info_dir}
    COMMAND ${CMAKE_COMMAND} -E touch ${tarvo_dist_info_stamp}
    DEPENDS ${PROJECT_SOURCE_DIR}/python/pyproject.toml ${PROJECT_SOURCE_DIR}/python/README.md
            ${PROJECT_SOURCE_DIR}/python/build_backend/tarvo_build.py
    COMMENT "Metadata of the Python connector kit"
    VERBATIM)
  add_custom_target(tarvo_python_metadata ALL DEPENDS ${tarvo_dist_info_stamp})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/tarvo_connect
    DESTINATION ${TARVO_PYTHON_INSTALL_DIR}
    COMPONENT python EXCLUDE_FROM_ALL
    PATTERN "__pycache__" EXCLUDE
    PATTERN "*.py[co]" EXCLUDE)
  install(DIRECTORY ${tarvo_dist_info_dir}/
    DESTINATION ${TARVO_PYTHON_INSTALL_DIR}
    COMPONENT python EXCLUDE_FROM_ALL
    PATTERN "made" EXCLUDE)
  set(TARVO_HAVE_PYTHON_COMPONENT ON)
else()
  message(STATUS "No Python 3 interpreter: the Python connector kit is left out of the packages")
  set(TARVO_HAVE_PYTHON_COMPONENT OFF)
endif()
