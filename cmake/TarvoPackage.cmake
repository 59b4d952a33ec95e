# The Debian package, built by CPack from the install: `cpack -G DEB` in the build tree (scripts/
# check-package.sh builds and inspects it). It holds what `cmake --install` puts under /usr: the
# programs, the library with its headers and CMake and pkg-config files, the message catalogue,
# the systemd user unit and the man pages. Included last from the top-level CMakeLists.txt.
set(TARVO_PACKAGE_MAINTAINER "Tarvo maintainers <tarvo-maintainers@example.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TARVO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tarvo desktop agent and its client helper library")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "The Tarvo agent listens on 127.0.0.1 for thin requests of CAD-side connectors and runs the\n"
    "commands their documents name. The package holds tarvo-agent, tarvo-connect, the client\n"
    "helper library with its headers, the message catalogue, a systemd user unit and man pages.")
# The unit and the CMake files name paths under the prefix: install into /usr below a staging
# directory (DESTDIR), so that what is written is what the installed package finds.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Xerces-C for the library and the agent, expat for the connector kit, and the C and C++
# runtimes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libxerces-c3.2, libexpat1, libc6, libstdc++6, libgcc-s1")
include(CPack)
