# Native unit tests of the game browser's window chrome: the glass title bar's arithmetic, the
# tab icon's address choice and the tab strip's layout.
add_executable(chrome_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/chrome_glass_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chrome_iconchoice_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chrometabs_layout_test.cpp
  ${CMAKE_SOURCE_DIR}/ui/chrometabs_layout.cpp
  ${CMAKE_SOURCE_DIR}/vormel/glassgeometry.cpp
  ${CMAKE_SOURCE_DIR}/vormel/iconchoice.cpp)
target_include_directories(chrome_unit_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(chrome_unit_tests PRIVATE GTest::gtest_main)
gtest_discover_tests(chrome_unit_tests)
