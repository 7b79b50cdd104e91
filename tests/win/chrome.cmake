# The game browser's window chrome: the glass title bar through a stand-in window manager and
# through Wine's own (composition off), the tab icon pipeline, and a host program that shows
# the strip in either layout and writes its picture (started by the tests at 96 and 144 DPI).
if(NOT TARGET vormel_chrome)
  include(${CMAKE_SOURCE_DIR}/vormel/chrome.cmake)
endif()

add_executable(chrome_host WIN32 ${CMAKE_CURRENT_LIST_DIR}/chrome_host.cpp)
target_link_libraries(chrome_host PRIVATE vormel_chrome)
target_link_options(chrome_host PRIVATE -municode)
set_target_properties(chrome_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WIN_TEST_BIN})

add_win_test(chrome_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/glass_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tabicon_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/gtest_wmain.cpp LIBS vormel_chrome sim_driver_client advapi32 ole32)
add_dependencies(chrome_tests chrome_host)

# The tab icon in the real game browser on the simulated engine.
add_win_test(tabicon_frame_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tabicon_frame_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/gtest_wmain.cpp LIBS vormel_test_support vormel_chrome ole32 uuid)
add_dependencies(tabicon_frame_tests vormel sim_libcef)
