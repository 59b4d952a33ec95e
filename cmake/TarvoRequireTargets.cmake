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
