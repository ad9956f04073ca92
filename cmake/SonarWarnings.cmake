# Warnings for our own targets; errors as well when the CI variable is set.
function(sonar_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
  if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "0")
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE QT_DEPRECATED_WARNINGS)
endfunction()

# One call per library folder: a static library with our warnings.
function(sonar_add_library target)
  add_library(${target} STATIC ${ARGN})
  sonar_target_warnings(${target})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
