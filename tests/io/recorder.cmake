# Raw recorder tests.
sonar_add_test(NAME tst_savedebugdata
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_savedebugdata.cpp ${CMAKE_CURRENT_LIST_DIR}/../link/TestFrames.h
  LIBS io
  LABELS unit threads)
target_include_directories(tst_savedebugdata PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../link)
