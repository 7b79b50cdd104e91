# The tab strip's smoothness and idle cost; run it under Wine:
#   scripts/wine-run build/win64/benchmarks/chrometabs_bench.exe
add_executable(chrometabs_bench ${CMAKE_CURRENT_LIST_DIR}/chrometabs_bench.cpp)
target_link_libraries(chrometabs_bench PRIVATE ui)
set_target_properties(chrometabs_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
