# UDP export and the playback reader.
target_sources(io PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ExportData.h ${CMAKE_CURRENT_LIST_DIR}/ExportData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlayBackDat.h ${CMAKE_CURRENT_LIST_DIR}/PlayBackDat.cpp)
# The playback reader's file dialog.
target_link_libraries(io PUBLIC Qt5::Widgets)
