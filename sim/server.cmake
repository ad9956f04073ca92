# Sources of the simulated head (everything but the echo physics).
target_sources(sonarsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SimLog.h ${CMAKE_CURRENT_LIST_DIR}/SimLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimOptions.h ${CMAKE_CURRENT_LIST_DIR}/SimOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HeadCommands.h ${CMAKE_CURRENT_LIST_DIR}/HeadCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HeadModel.h ${CMAKE_CURRENT_LIST_DIR}/HeadModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TftpClient.h ${CMAKE_CURRENT_LIST_DIR}/TftpClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HeadServer.h ${CMAKE_CURRENT_LIST_DIR}/HeadServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DatWriter.h ${CMAKE_CURRENT_LIST_DIR}/DatWriter.cpp)
