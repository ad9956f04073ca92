# Raw data recorder.
target_sources(io PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SaveDebugData.h
  ${CMAKE_CURRENT_LIST_DIR}/SaveDebugData.cpp)
