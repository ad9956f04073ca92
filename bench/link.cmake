# Link throughput against a plain socket reader (a timing program).
add_executable(bench_link ${CMAKE_CURRENT_LIST_DIR}/link_throughput.cpp)
sonar_target_warnings(bench_link)
target_link_libraries(bench_link PRIVATE link)
add_dependencies(bench_link sonarhead-sim)
