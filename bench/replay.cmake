# Headless replay and indexing speed (a timing program; run by hand).
add_executable(replay_bench ${CMAKE_CURRENT_LIST_DIR}/replay_bench.cpp)
sonar_target_warnings(replay_bench)
target_link_libraries(replay_bench PRIVATE io Qt5::Network)
add_dependencies(replay_bench SonarConsole)
if(TARGET sonarhead-sim)
  add_dependencies(replay_bench sonarhead-sim)
endif()
