# tarvo_require_targets(<what> <targets...>): fails the configure when a target that <what> needs
# is not defined, so that a missing layer stops the build with its name instead of taking what
# depends on it silently out.
function(tarvo_require_targets what)
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      message(FATAL_ERROR "${what} needs the target ${target}, which is not defined")
    endif()
  endforeach()
endfunction()

# tarvo_require_listed_fuzz_targets(): every fuzz/<name>_fuzz.cpp must be listed in
# fuzz/FuzzTargets.cmake, whose tarvo_fuzz_target calls add their names to the global property
# TARVO_FUZZ_LISTED: a target left out would be neither fuzzed nor replayed, without a word.
function(tarvo_require_listed_fuzz_targets)
  get_property(listed GLOBAL PROPERTY TARVO_FUZZ_LISTED)
  file(GLOB sources RELATIVE ${PROJECT_SOURCE_DIR}/fuzz CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(source IN LISTS sources)
    string(REGEX REPLACE "_fuzz\\.cpp$" "" name ${source})
    if(NOT name IN_LIST listed)
      message(FATAL_ERROR "fuzz/${source} is not listed in fuzz/FuzzTargets.cmake")
    endif()
  endforeach()
endfunction()
