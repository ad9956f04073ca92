# Time to build one ping frame of the simulated head.
if(benchmark_FOUND)
  add_executable(bench_sim sim_frame.cpp)
  sonar_target_warnings(bench_sim)
  target_link_libraries(bench_sim PRIVATE sonarsim benchmark::benchmark)
endif()
