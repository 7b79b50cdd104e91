# The game browser's hand-off against a bare program doing the same under the same Wine:
#   cd build/win64/bin && ../../../scripts/wine-run handoff_bench.exe
add_executable(handoff_bare WIN32 ${CMAKE_CURRENT_LIST_DIR}/handoff_bare.cpp)
add_executable(handoff_bench ${CMAKE_CURRENT_LIST_DIR}/handoff_bench.cpp)
target_include_directories(handoff_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/win)
target_link_libraries(handoff_bench PRIVATE sim_driver_client)
set_target_properties(handoff_bare handoff_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(handoff_bench handoff_bare vormel sim_libcef)
