# The operating-system leaf that every layer builds: posix/ on Linux, win32/ on Windows. Each
# layer compiles its portable sources and the leaf named here, never both leaves; nothing above
# the leaves knows which one it is.
if(WIN32)
  set(TARVO_OS_LEAF win32)
else()
  set(TARVO_OS_LEAF posix)
endif()
