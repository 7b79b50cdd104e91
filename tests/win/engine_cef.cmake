# The real engine's backend in the test build: the launcher on it, for the start-up failures
# that need no working engine (missing, foreign or wrong-version library).
add_executable(launcher_cef WIN32 ${CMAKE_SOURCE_DIR}/launcher/launcher.cpp ${CMAKE_BINARY_DIR}/launcher/launcher.rc)
target_link_libraries(launcher_cef PRIVATE launcher_lib engine_cef)
set_target_properties(launcher_cef PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WIN_TEST_BIN})

add_win_test(engine_cef_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_cef_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/gtest_wmain.cpp LIBS launcher_test_support)
add_dependencies(engine_cef_tests launcher_cef sim_libcef launcher_tests_7z)

add_library(libcef_oldversion SHARED standins/libcef_oldversion.cpp)
set_target_properties(libcef_oldversion PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${WIN_TEST_BIN})
target_compile_options(libcef_oldversion PRIVATE -Wno-unused-parameter)
add_dependencies(engine_cef_tests libcef_oldversion)

add_win_test(engine_cef_client_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_cef_client_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/gtest_wmain.cpp LIBS engine_cef)
