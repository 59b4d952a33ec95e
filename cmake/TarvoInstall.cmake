# Installation: the library with its agent and framework layers, the exported and platform
# headers, the connector kit with its headers, both programs, the message catalogue, a CMake
# package (find_package(VelTarvoClientHelper), with the components VelTarvoClientHelper and
# tarvo_connect) and a pkg-config file for each library. Included at the end of the top-level
# CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

tarvo_require_targets("the installation" VelTarvoClientHelper veltarvo_agent qor_framework
                      tarvo_connect tarvo_connect_shared tarvo-agent tarvo-connect)

set(TARVO_PACKAGE VelTarvoClientHelper)
set(TARVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${TARVO_PACKAGE})
# pkg-config files find the prefix from their own place, so the tree can be moved.
file(RELATIVE_PATH TARVO_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TARVO_PC_TO_PREFIX "${TARVO_PC_TO_PREFIX}")

# The connector kit: its own export set, so that a connector needs expat only, not Xerces-C.
# Two libraries: the static libtarvo_connect.a (VelTarvoClientHelper::tarvo_connect, pkg-config
# tarvo-connect) and the shared libtarvo-connect.so.1 (VelTarvoClientHelper::tarvo_connect_shared,
# pkg-config tarvo-connect-shared). The shared library's file is the component
# tarvo_connect_runtime, its link name libtarvo-connect.so goes with the rest (tarvo_connect_dev),
# so that a package of the runtime alone can be cut from the install.
install(TARGETS tarvo_connect tarvo_connect_shared
  EXPORT ${TARVO_PACKAGE}ConnectTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tarvo_connect_dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tarvo_connect_runtime
          NAMELINK_COMPONENT tarvo_connect_dev)
install(EXPORT ${TARVO_PACKAGE}ConnectTargets
  NAMESPACE ${TARVO_PACKAGE}::
  DESTINATION ${TARVO_CMAKE_DIR} COMPONENT tarvo_connect_dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/connect/include/tarvo/connect DESTINATION include/tarvo
  COMPONENT tarvo_connect_dev FILES_MATCHING PATTERN "*.h")
# The C interface.
install(FILES ${PROJECT_SOURCE_DIR}/connect/include/tarvo/connect.h DESTINATION include/tarvo
  COMPONENT tarvo_connect_dev)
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
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT tarvo_connect_dev)

install(TARGETS VelTarvoClientHelper veltarvo_agent qor_framework
  EXPORT ${TARVO_PACKAGE}Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT ${TARVO_PACKAGE}Targets
  NAMESPACE ${TARVO_PACKAGE}::
  DESTINATION ${TARVO_CMAKE_DIR})

file(GLOB TARVO_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/public/*.h)
file(GLOB TARVO_FRAMEWORK_HEADERS ${PROJECT_SOURCE_DIR}/platform/framework/*.h)
file(GLOB TARVO_AGENT_HEADERS ${PROJECT_SOURCE_DIR}/platform/agent/*.h)
install(FILES ${TARVO_PUBLIC_HEADERS} DESTINATION include/tarvo)
install(FILES ${TARVO_FRAMEWORK_HEADERS} DESTINATION include/tarvo/framework)
install(FILES ${TARVO_AGENT_HEADERS} DESTINATION include/tarvo/agent)

install(TARGETS tarvo-agent tarvo-connect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The framework finds its catalogues in share/tarvo beside the installed program or library.
install(FILES ${PROJECT_SOURCE_DIR}/data/VelTarvoErrorCatalog.msg DESTINATION share/tarvo)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VelTarvoClientHelperConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/${TARVO_PACKAGE}Config.cmake
  INSTALL_DESTINATION ${TARVO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${TARVO_PACKAGE}ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${TARVO_PACKAGE}Config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/${TARVO_PACKAGE}ConfigVersion.cmake
  DESTINATION ${TARVO_CMAKE_DIR})

configure_file(${CMAKE_CURRENT_LIST_DIR}/VelTarvoClientHelper.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/${TARVO_PACKAGE}.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${TARVO_PACKAGE}.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
