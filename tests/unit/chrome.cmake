# Native unit tests of the game browser's window chrome: the glass title bar's arithmetic, the
# tab icon's address choice, the tab strip's layout, the keys and the open tabs' file.
add_executable(chrome_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/chrome_glass_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chrome_iconchoice_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chrometabs_layout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vormel_keys_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vormel_opentabs_test.cpp
  ${CMAKE_SOURCE_DIR}/ui/chrometabs_layout.cpp
  ${CMAKE_SOURCE_DIR}/vormel/glassgeometry.cpp
  ${CMAKE_SOURCE_DIR}/vormel/iconchoice.cpp
  ${CMAKE_SOURCE_DIR}/vormel/keys.cpp
  ${CMAKE_SOURCE_DIR}/vormel/opentabs.cpp)
target_include_directories(chrome_unit_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(chrome_unit_tests PRIVATE GTest::gtest_main)
# The README's list of the game browser's keys is checked against the program's table.
target_compile_definitions(chrome_unit_tests PRIVATE README_PATH="${CMAKE_SOURCE_DIR}/README.md")
gtest_discover_tests(chrome_unit_tests)
