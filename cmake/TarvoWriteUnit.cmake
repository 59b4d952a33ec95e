# Runs at install time (see TarvoSystemdUnit.cmake): writes tarvo-agent.service with the path of
# the tarvo-agent that this install puts under CMAKE_INSTALL_PREFIX, and installs it. Inputs:
# TARVO_UNIT_TEMPLATE, TARVO_UNIT_STAGING (where the unit is written first), TARVO_UNIT_BINDIR.
if(IS_ABSOLUTE "${TARVO_UNIT_BINDIR}")
  set(program "${TARVO_UNIT_BINDIR}/tarvo-agent")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${TARVO_UNIT_BINDIR}/tarvo-agent")
endif()
# systemd's quoting, so that a prefix may hold blanks, quotes, backslashes and "%" (the program
# path gets no "$" substitution, so "$" stays as it is).
string(REPLACE "\\" "\\\\" program "${program}")
string(REPLACE "\"" "\\\"" program "${program}")
string(REPLACE "%" "%%" program "${program}")
set(TARVO_AGENT_EXEC "\"${program}\"")
configure_file("${TARVO_UNIT_TEMPLATE}" "${TARVO_UNIT_STAGING}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user" TYPE FILE
     FILES "${TARVO_UNIT_STAGING}")
