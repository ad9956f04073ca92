# sonar_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
# Adds a Qt Test executable and registers it with CTest. Every test runs in
# its own temporary HOME and XDG folders so nothing touches the user's config.
function(sonar_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # The figures above are what a test needs on a quiet machine; a
  # sanitizer build on two loaded cores takes a few times as long.
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  # Qt Test's own watchdog (5 min a function by default) would end a slow
  # but moving function first; it still fires, with its stack trace, a
  # minute before CTest would kill the program without one.
  math(EXPR _function_ms "(${T_TIMEOUT} - 60) * 1000")
  add_executable(${T_NAME} ${T_SOURCES})
  sonar_target_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} sonartestsupport Qt5::Test)
  set(_home ${CMAKE_BINARY_DIR}/testhome/${T_NAME})
  file(MAKE_DIRECTORY ${_home})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${_home})
  # The leak checker's stop-the-world tracer of gcc 12's runtime takes a
  # dynamic TLS block that happens to start 16 bytes into a page for an old
  # glibc header and dies on what it reads ("Tracer caught signal 11") after
  # a test has passed. Not watching __tls_get_addr avoids that path.
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "HOME=${_home};QTEST_FUNCTION_TIMEOUT=${_function_ms};ASAN_OPTIONS=intercept_tls_get_addr=0;XDG_CONFIG_HOME=${_home}/.config;XDG_DATA_HOME=${_home}/.local/share;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1:history_size=7:ignore_noninstrumented_modules=1;SONAR_BIN_DIR=${CMAKE_BINARY_DIR}/bin;SONAR_SIM_PROGRAM=${SONAR_TEST_SIM}")
endfunction()
