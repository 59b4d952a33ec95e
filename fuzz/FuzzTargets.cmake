# The fuzz targets and the libraries each needs; shared by fuzz/CMakeLists.txt (libFuzzer builds)
# and tests/robustness/CMakeLists.txt (corpus replay in every test build).
# tarvo_fuzz_target must be defined by the includer.
set(tarvo_fuzz_listed "")
macro(tarvo_fuzz name)
  list(APPEND tarvo_fuzz_listed ${name})
  tarvo_fuzz_target(${name} ${ARGN})
endmacro()

tarvo_fuzz(thin_request veltarvo_agent)
tarvo_fuzz(command_document veltarvo_agent)
tarvo_fuzz(launch_request qor_framework)
tarvo_fuzz(connection_frame veltarvo_agent)

# Every fuzz/<name>_fuzz.cpp is one of the above: one left out would be neither fuzzed nor
# replayed, without a word.
file(GLOB tarvo_fuzz_sources RELATIVE ${CMAKE_CURRENT_LIST_DIR} CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cpp)
foreach(source IN LISTS tarvo_fuzz_sources)
  string(REGEX REPLACE "_fuzz\\.cpp$" "" name ${source})
  if(NOT name IN_LIST tarvo_fuzz_listed)
    message(FATAL_ERROR "fuzz/${source} is not listed in fuzz/FuzzTargets.cmake")
  endif()
endforeach()
