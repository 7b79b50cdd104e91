# The launcher's start against a bare window program; run it with scripts/wine-run from the
# test binaries' folder, where launcher.exe and its engine files are:
#   cd build/win64/bin && ../../../scripts/wine-run startup_bench.exe
add_executable(bare_window WIN32 ${CMAKE_CURRENT_LIST_DIR}/bare_window.cpp)
add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
target_include_directories(startup_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/win)
target_link_libraries(startup_bench PRIVATE sim_driver_client)
set_target_properties(bare_window startup_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(startup_bench bare_window launcher sim_libcef)
