# The launcher's behaviour tests: the real launcher.exe on the simulated engine.
foreach(standin aria2c_standin sleeper recorder)
  add_executable(${standin} WIN32 standins/${standin}.cpp)
  set_target_properties(${standin} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WIN_TEST_BIN})
endforeach()
target_link_libraries(aria2c_standin PRIVATE ws2_32)

# The same launcher without a version resource.
add_executable(launcher_noversion WIN32 ${CMAKE_SOURCE_DIR}/launcher/launcher.cpp ${CMAKE_CURRENT_LIST_DIR}/standins/noversion.rc)
target_link_libraries(launcher_noversion PRIVATE launcher_lib engine_sim)
set_target_properties(launcher_noversion PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WIN_TEST_BIN})

add_library(launcher_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/launcher_support.cpp)
target_include_directories(launcher_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(launcher_test_support PUBLIC sim_driver_client ui common ws2_32 shell32 ntdll)

add_win_test(launcher_shell_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_shell_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/gtest_wmain.cpp LIBS launcher_test_support)
add_dependencies(launcher_shell_tests launcher launcher_noversion sim_libcef aria2c_standin sleeper recorder)

# The launcher's app folders take 7z.dll from beside the tests.
add_custom_command(OUTPUT ${WIN_TEST_BIN}/7z.dll
  COMMAND ${CMAKE_COMMAND} -E copy ${SEVENZIP_DLL} ${WIN_TEST_BIN}/7z.dll
  DEPENDS ${SEVENZIP_DLL})
add_custom_target(launcher_tests_7z ALL DEPENDS ${WIN_TEST_BIN}/7z.dll)
add_dependencies(launcher_shell_tests launcher_tests_7z)

add_win_test(launcher_bridge_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_bridge_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/gtest_wmain.cpp LIBS launcher_test_support)
add_dependencies(launcher_bridge_tests launcher sim_libcef recorder launcher_tests_7z)

# Drives the launcher's window and tray from inside its Wine session, for the real-engine tests.
add_executable(launcher_probe standins/launcher_probe.cpp)
target_link_options(launcher_probe PRIVATE -municode -mconsole)
target_link_libraries(launcher_probe PRIVATE ole32 shell32)
set_target_properties(launcher_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WIN_TEST_BIN})
