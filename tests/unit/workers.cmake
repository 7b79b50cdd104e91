# Native unit tests of the workers' platform-free core: report JSON, progress rounding, the file lists.
add_executable(workers_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/workers_report_json_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workers_progress_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workers_listing_test.cpp)
target_link_libraries(workers_unit_tests PRIVATE launcher_core GTest::gtest_main)
gtest_discover_tests(workers_unit_tests)
