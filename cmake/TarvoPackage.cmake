# The Debian packages, built by CPack from the install components (TarvoInstall.cmake), one
# package per component, as Debian splits a library and its programs:
#   tarvo                        tarvo-agent, tarvo-connect, the message catalogue, the systemd
#                                user unit, the man pages and the guides
#   libtarvo-connect-dev         the C++ connector kit: headers, static library, pkg-config file
#                                and the CMake package's configuration
#   libveltarvoclienthelper-dev  the client helper library: its libraries, headers, pkg-config
#                                file and CMake targets
#   python3-tarvo-connect        the Python connector kit, for Debian's python3
#   libtarvo-connect1            the shared connector kit, libtarvo-connect.so.1 (on Linux)
# Each carries /usr/share/doc/<package>/copyright and changelog.Debian.gz. Build them in a tree
# configured for /usr (-DCMAKE_INSTALL_PREFIX=/usr, so that libraries go to the multiarch
# directory): `cpack -G DEB`; scripts/check-package.sh does that and checks them with lintian.
# Included last from the top-level CMakeLists.txt; a Windows package will sit beside this one.
if(WIN32)
  return()
endif()
set(TARVO_PACKAGE_MAINTAINER "Tarvo maintainers <tarvo-maintainers@example.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")

# The version of the packages is the newest entry of the Debian changelog: its upstream part must
# be the project's version, so that a new version cannot be packaged without its entry.
set(tarvo_debian_dir ${PROJECT_SOURCE_DIR}/packaging/debian)
file(STRINGS ${tarvo_debian_dir}/changelog tarvo_changelog_top LIMIT_COUNT 1)
if(NOT tarvo_changelog_top MATCHES "^tarvo \\(([^)-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the first line names no version: "
                      "${tarvo_changelog_top}")
endif()
set(tarvo_changelog_version ${CMAKE_MATCH_1})
set(tarvo_debian_release ${CMAKE_MATCH_2})
if(NOT tarvo_changelog_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog begins with version ${tarvo_changelog_version}, "
                      "the project is ${PROJECT_VERSION}: add an entry for it")
endif()
set(tarvo_debian_version ${PROJECT_VERSION}-${tarvo_debian_release})

set(tarvo_packages tarvo connect_dev dev)
if(TARVO_HAVE_PYTHON_COMPONENT)
  list(APPEND tarvo_packages python)
endif()
if(TARGET tarvo_connect_shared)
  list(APPEND tarvo_packages connect_runtime)
endif()

# The Debian package of each component.
set(tarvo_package_tarvo tarvo)
set(tarvo_package_connect_dev libtarvo-connect-dev)
set(tarvo_package_dev libveltarvoclienthelper-dev)
set(tarvo_package_python python3-tarvo-connect)
set(tarvo_package_connect_runtime libtarvo-connect1)

# Each package's copyright and changelog, and the examples that belong to it.
set(tarvo_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz)
add_custom_command(OUTPUT ${tarvo_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/debian
  COMMAND ${TARVO_GZIP} -9n -c ${tarvo_debian_dir}/changelog > ${tarvo_changelog_gz}
  DEPENDS ${tarvo_debian_dir}/changelog
  COMMENT "changelog.Debian.gz")
add_custom_target(tarvo_debian_changelog ALL DEPENDS ${tarvo_changelog_gz})
# Lintian overrides: those of every package, then a package's own (packaging/debian/<package>
# .lintian-overrides); each says why.
file(READ ${tarvo_debian_dir}/lintian-overrides tarvo_common_overrides)
foreach(component IN LISTS tarvo_packages)
  set(package ${tarvo_package_${component}})
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${tarvo_debian_dir}/copyright ${tarvo_changelog_gz} DESTINATION ${doc}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  set(overrides ${tarvo_common_overrides})
  set(own ${tarvo_debian_dir}/${package}.lintian-overrides)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${tarvo_debian_dir}/lintian-overrides ${own})
  if(EXISTS ${own})
    file(READ ${own} own_overrides)
    string(APPEND overrides ${own_overrides})
  endif()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/lintian/${package} "${overrides}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/lintian/${package}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/connector
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${tarvo_package_connect_dev}/examples
  COMPONENT connect_dev EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/minimal-host
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${tarvo_package_dev}/examples
  COMPONENT dev EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/python-connector
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${tarvo_package_python}/examples
  COMPONENT python EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TARVO_PACKAGE_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${tarvo_packages})
# The unit and the CMake files name paths under the prefix: install into /usr below a staging
# directory (DESTDIR), so that what is written is what the installed package finds.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped as Debian strips (TarvoDebianStrip.cmake), so that the static libraries keep their
# symbols.
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/TarvoDebianStrip.cmake)
set(CPACK_TARVO_STRIP ${CMAKE_STRIP})
# The shared kit's package updates the linker's cache by its trigger, not by maintainer scripts
# (TarvoDebianLdconfig.cmake).
find_program(TARVO_DPKG_DEB dpkg-deb)
if(TARVO_DPKG_DEB)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/TarvoDebianLdconfig.cmake)
  set(CPACK_TARVO_DPKG_DEB ${TARVO_DPKG_DEB})
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${tarvo_debian_release})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE tarvo)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What the programs (and the shared kit) link, with the versions their symbols need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(tarvo_same_version "(= ${tarvo_debian_version})")

set(CPACK_DEBIAN_TARVO_PACKAGE_NAME tarvo)
set(CPACK_DEBIAN_TARVO_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_TARVO_PACKAGE_SUGGESTS "python3-tarvo-connect, libtarvo-connect-dev")
string(CONCAT CPACK_DEBIAN_TARVO_DESCRIPTION
  "desktop agent serving CAD connectors on the local machine\n"
  "The Tarvo agent listens on 127.0.0.1, for connectors of its own user\n"
  "only, for thin requests that name XML command documents, and runs the\n"
  "commands they name. This package holds the agent tarvo-agent with its\n"
  "systemd user unit, the command-line connector tarvo-connect, the message\n"
  "catalogue, the manual pages and the guides.")

set(CPACK_DEBIAN_CONNECT_DEV_PACKAGE_NAME libtarvo-connect-dev)
set(CPACK_DEBIAN_CONNECT_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_CONNECT_DEV_PACKAGE_DEPENDS "libexpat1-dev")
if(TARGET tarvo_connect_shared)
  string(APPEND CPACK_DEBIAN_CONNECT_DEV_PACKAGE_DEPENDS
         ", libtarvo-connect1 ${tarvo_same_version}")
endif()
set(CPACK_DEBIAN_CONNECT_DEV_PACKAGE_SUGGESTS "tarvo")
string(CONCAT CPACK_DEBIAN_CONNECT_DEV_DESCRIPTION
  "C++ connector kit for the Tarvo desktop agent\n"
  "The kit finds a running Tarvo agent through its port file, checks that\n"
  "the agent belongs to the same user, writes command documents into\n"
  "private request directories and sends their requests, with replies\n"
  "matched across threads. It needs expat only. This package holds its\n"
  "headers, its static library and the link to the shared one, their\n"
  "pkg-config files, the CMake package VelTarvoClientHelper (COMPONENTS\n"
  "tarvo_connect) and an example connector.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libveltarvoclienthelper-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The kit's package holds the CMake configuration that finds this one's targets.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libxerces-c-dev, libtarvo-connect-dev ${tarvo_same_version}")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "tarvo")
string(CONCAT CPACK_DEBIAN_DEV_DESCRIPTION
  "Tarvo client helper library for building agent hosts\n"
  "The library runs the Tarvo agent's listener: a thread that serves thin\n"
  "requests of CAD connectors on a local socket and hands each to a\n"
  "request-processor thread that runs the command it names. This package\n"
  "holds its static libraries with the agent and framework layers, their\n"
  "headers, the pkg-config file VelTarvoClientHelper, the CMake targets of\n"
  "find_package(VelTarvoClientHelper) and an example host.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tarvo-connect)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.9)")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "tarvo")
string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
  "Python connector kit for the Tarvo desktop agent\n"
  "The module tarvo_connect finds a running Tarvo agent through its port\n"
  "file, checks that the agent belongs to the same user, writes command\n"
  "documents into private request directories and sends their requests. It\n"
  "uses the standard library only.")

set(CPACK_DEBIAN_CONNECT_RUNTIME_PACKAGE_NAME libtarvo-connect1)
set(CPACK_DEBIAN_CONNECT_RUNTIME_PACKAGE_SECTION libs)
# Its shlibs file tells dpkg-shlibdeps which package a program linked with the library needs, and
# the ldconfig trigger updates the linker's cache (CPack's own shlibs rules would add maintainer
# scripts that call ldconfig instead, which Debian no longer wants).
set(tarvo_runtime_control ${CMAKE_CURRENT_BINARY_DIR}/debian/libtarvo-connect1)
file(WRITE ${tarvo_runtime_control}/shlibs
     "libtarvo-connect 1 libtarvo-connect1 (>= ${PROJECT_VERSION})\n")
file(WRITE ${tarvo_runtime_control}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_CONNECT_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${tarvo_runtime_control}/shlibs ${tarvo_runtime_control}/triggers)
string(CONCAT CPACK_DEBIAN_CONNECT_RUNTIME_DESCRIPTION
  "C++ connector kit for the Tarvo desktop agent (shared library)\n"
  "The kit finds a running Tarvo agent through its port file, checks that\n"
  "the agent belongs to the same user and sends it requests. This package\n"
  "holds the shared library that connectors and plug-ins load at run time.")

include(CPack)
