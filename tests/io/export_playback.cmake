# Export, playback and headless replay tests.
sonar_add_test(NAME tst_export SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_export.cpp LIBS io LABELS unit)
sonar_add_test(NAME tst_playback SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_playback.cpp LIBS io LABELS unit threads)
target_include_directories(tst_playback PRIVATE ${CMAKE_SOURCE_DIR}/tests/processing)
if(TARGET ZelphSpy)
  add_dependencies(tst_playback ZelphSpy)
endif()
sonar_add_test(NAME tst_replay SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_replay.cpp LIBS io sensors
  LABELS unit TIMEOUT 300)
target_include_directories(tst_replay PRIVATE ${CMAKE_SOURCE_DIR}/tests/processing)
add_dependencies(tst_replay SonarConsole)
if(TARGET sonarhead-sim)
  add_dependencies(tst_replay sonarhead-sim)
endif()
