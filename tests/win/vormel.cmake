# The game browser's behaviour tests: the real Vormel.exe on the simulated engine.
add_executable(vormel_hung WIN32 ${CMAKE_CURRENT_LIST_DIR}/vormel_hung.cpp)
set_target_properties(vormel_hung PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WIN_TEST_BIN})
target_link_libraries(vormel_hung PRIVATE shell32)

add_library(vormel_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/vormel_support.cpp)
target_include_directories(vormel_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vormel_test_support PUBLIC sim_driver_client common shell32 user32 oleacc ole32 oleaut32 uuid)

foreach(part shell tabs)
  add_win_test(vormel_${part}_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/vormel_${part}_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/gtest_wmain.cpp LIBS vormel_test_support)
  add_dependencies(vormel_${part}_tests vormel sim_libcef vormel_hung)
endforeach()
