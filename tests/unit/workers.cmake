# Native unit tests of the workers' platform-free core: report JSON and progress rounding.
add_executable(workers_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/workers_report_json_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workers_progress_test.cpp)
target_link_libraries(workers_unit_tests PRIVATE launcher_core GTest::gtest_main)
gtest_discover_tests(workers_unit_tests)
