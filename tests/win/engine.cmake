# The engine layer and its simulated backend: unit tests of the layer, and behaviour tests
# that drive simhost (a small program using the layer as the products do) through the driver.

# The driver's C++ client and the process helpers every Windows test may use.
add_library(sim_driver_client STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/sim_driver.cpp ${CMAKE_CURRENT_LIST_DIR}/support/process.cpp)
target_link_libraries(sim_driver_client PUBLIC nlohmann_json gtest user32)

add_executable(simhost WIN32 ${CMAKE_CURRENT_LIST_DIR}/host/host.cpp)
target_link_libraries(simhost PRIVATE engine_sim)
set_target_properties(simhost PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WIN_TEST_BIN})

add_win_test(engine_layer_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_layer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/gtest_wmain.cpp LIBS engine_sim sim_driver_client)
add_win_test(engine_sim_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_sim_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/gtest_wmain.cpp LIBS sim_driver_client)
add_dependencies(engine_sim_tests simhost sim_libcef)
