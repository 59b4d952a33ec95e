# Warnings for the project's own targets: call tarvo_warnings(<target>).
# With clang, the thread-safety analysis checks the guard notes (QOR_GUARDED_BY and the others of
# platform/framework/QorThreadAnnotations.h) and refuses the build when one is broken, whatever
# TARVO_WERROR says; its beta part checks the lock order that QOR_ACQUIRED_BEFORE/AFTER name.
function(tarvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety -Wthread-safety-beta
                           -Werror=thread-safety -Werror=thread-safety-beta)
  endif()
  if(TARVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
