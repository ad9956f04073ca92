# Hub and ping-decoder tests, with a spy detection library that records its
# calls (built into bin/ next to the tests, where the decoder looks first).
add_library(ZelphSpy SHARED ${CMAKE_CURRENT_LIST_DIR}/ZelphSpy.cpp ${CMAKE_CURRENT_LIST_DIR}/ZelphSpy.h)
sonar_target_warnings(ZelphSpy)
target_link_libraries(ZelphSpy PRIVATE zelph_abi)
set_target_properties(ZelphSpy PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

sonar_add_test(NAME tst_sonardecoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sonardecoder.cpp
  LIBS processing LABELS unit)
add_dependencies(tst_sonardecoder ZelphSpy)
sonar_add_test(NAME tst_hub SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_hub.cpp
  LIBS processing io LABELS unit threads TIMEOUT 180)
add_dependencies(tst_hub ZelphSpy)
