# Speed of the bottom-detection library per range, and of the echo synthesis
# that feeds it. Run: <build>/bin/bench_detector
if(benchmark_FOUND)
  add_executable(bench_detector ${CMAKE_CURRENT_LIST_DIR}/detector_bench.cpp)
  sonar_target_warnings(bench_detector)
  target_include_directories(bench_detector PRIVATE ${CMAKE_SOURCE_DIR}/detector/testkit)
  target_link_libraries(bench_detector PRIVATE Zelph sonarsim benchmark::benchmark Qt5::Core PkgConfig::FFTW3F)
endif()
