# The systemd user unit tarvo-agent.service, installed under lib/systemd/user. Its ExecStart
# names the installed tarvo-agent, and the prefix may be chosen only when installing
# (cmake --install BUILD --prefix P does not configure again), so the unit is written at install
# time, by TarvoWriteUnit.cmake, with the prefix of that install.
# Included from the top-level CMakeLists.txt.
include(GNUInstallDirs)
tarvo_require_targets("the systemd unit" tarvo-agent)

install(CODE "
  set(TARVO_UNIT_TEMPLATE [[${CMAKE_CURRENT_LIST_DIR}/tarvo-agent.service.in]])
  set(TARVO_UNIT_STAGING [[${CMAKE_CURRENT_BINARY_DIR}/systemd/tarvo-agent.service]])
  set(TARVO_UNIT_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
  include([[${CMAKE_CURRENT_LIST_DIR}/TarvoWriteUnit.cmake]])
" COMPONENT tarvo)
