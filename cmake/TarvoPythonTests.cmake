# The Python connector kit's tests (python/tests, pytest) against this build's tarvo-agent, as
# one CTest test; with them the tests of the C++ kit's C interface through ctypes, on this
# build's libtarvo-connect.so.1. They need Python 3.9 or newer with pytest (Debian: python3-pytest); the first
# of TARVO_PYTHON, the Python3 interpreter CMake finds and /usr/bin/python3 that has both is
# used. Included from the top-level CMakeLists.txt after the tests. Without such a Python the
# test is still there and fails, saying why: the suite never looks complete without the kit's
# tests.
tarvo_require_targets(python_connector_tests tarvo-agent tarvo_connect_shared)

set(TARVO_PYTHON "" CACHE FILEPATH "Python interpreter with pytest for the connector kit's tests")
find_package(Python3 COMPONENTS Interpreter QUIET)
set(tarvo_python_candidates ${TARVO_PYTHON})
if(Python3_Interpreter_FOUND)
  list(APPEND tarvo_python_candidates ${Python3_EXECUTABLE})
endif()
list(APPEND tarvo_python_candidates /usr/bin/python3)

set(tarvo_pytest_python "")
foreach(candidate IN LISTS tarvo_python_candidates)
  execute_process(
    COMMAND ${candidate} -c "import sys, pytest; sys.exit(sys.version_info < (3, 9))"
    RESULT_VARIABLE tarvo_python_status OUTPUT_QUIET ERROR_QUIET)
  if(tarvo_python_status EQUAL 0)
    set(tarvo_pytest_python ${candidate})
    break()
  endif()
endforeach()

# The C interface's tests load the shared kit into the interpreter: one built with a sanitizer
# needs its runtime loaded first, which a plain Python has not, so there they are skipped and say
# why (the default build runs them).
if(TARVO_SANITIZE STREQUAL "")
  set(tarvo_c_interface_env "TARVO_CONNECT_LIBRARY=$<TARGET_FILE:tarvo_connect_shared>")
else()
  set(tarvo_c_interface_env
      "TARVO_CONNECT_LIBRARY_SKIP=a ${TARVO_SANITIZE} sanitizer build: its shared kit needs the sanitizer's runtime, which Python does not load")
endif()

if(tarvo_pytest_python)
  add_test(NAME python_connector_tests
    COMMAND ${tarvo_pytest_python} -m pytest -q -rs -p no:cacheprovider
            --basetemp=${CMAKE_BINARY_DIR}/python-tests ${PROJECT_SOURCE_DIR}/python/tests
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/python)
  set_tests_properties(python_connector_tests PROPERTIES
    ENVIRONMENT "TARVO_AGENT_PATH=$<TARGET_FILE:tarvo-agent>;${tarvo_c_interface_env};PYTHONDONTWRITEBYTECODE=1"
    TIMEOUT 600)
else()
  # Not skipped quietly: the suite would look complete without the kit's tests.
  message(WARNING "No Python 3.9+ with pytest: python_connector_tests will fail "
                  "(install python3-pytest, or set TARVO_PYTHON)")
  add_test(NAME python_connector_tests
    COMMAND ${CMAKE_COMMAND} -E echo "no Python 3.9+ with pytest (install python3-pytest)")
  set_tests_properties(python_connector_tests PROPERTIES WILL_FAIL TRUE)
endif()
