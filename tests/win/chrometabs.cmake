# The tab strip: behaviour tests in a window of the test's own, and a host program that
# shows one scene and writes a picture of it (started by the tests at 96 and 144 DPI).
add_executable(chrometabs_host WIN32 ${CMAKE_CURRENT_LIST_DIR}/chrometabs_host.cpp)
target_link_libraries(chrometabs_host PRIVATE ui)
target_link_options(chrometabs_host PRIVATE -municode)
set_target_properties(chrometabs_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WIN_TEST_BIN})

add_win_test(chrometabs_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/chrometabs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/gtest_wmain.cpp LIBS ui sim_driver_client advapi32 oleacc ole32 oleaut32)
add_dependencies(chrometabs_tests chrometabs_host chrome_host)
