# Windows tests of the checksum and extraction workers, run under Wine.
# workers_fixtures (host python3 + md5sum) writes the files into workers_work/, the tests'
# working folder; 7z.dll is copied there at build time and found through that folder, so a
# test can take it away by changing folder.
set(WORKERS_WORK_DIR ${CMAKE_CURRENT_BINARY_DIR}/workers_work)

add_executable(workers_win_tests
  ${CMAKE_CURRENT_LIST_DIR}/workers_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workers_md5_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workers_unzip_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workers_verify_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workers_stack_test.cpp)
target_link_libraries(workers_win_tests PRIVATE launcher_lib ${WORKER_LIBRARIES} gtest nlohmann_json)
target_link_options(workers_win_tests PRIVATE -mconsole)
# A folder of its own: beside the launcher lies a 7z.dll that the missing-library case must not find.
set_target_properties(workers_win_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/workers_bin)

add_custom_command(OUTPUT ${WORKERS_WORK_DIR}/7z.dll
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WORKERS_WORK_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${SEVENZIP_DLL} ${WORKERS_WORK_DIR}/7z.dll
  DEPENDS ${SEVENZIP_DLL})
add_custom_target(workers_win_tests_dll ALL DEPENDS ${WORKERS_WORK_DIR}/7z.dll)
add_dependencies(workers_win_tests workers_win_tests_dll)

if(EXISTS ${CMAKE_SOURCE_DIR}/scripts/wine-run)
  set(WORKERS_WINE ${CMAKE_SOURCE_DIR}/scripts/wine-run)
else()
  set(WORKERS_WINE /usr/lib/wine/wine64)
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME workers_fixtures
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/fixtures/make_workers_fixtures.py ${WORKERS_WORK_DIR})
set_tests_properties(workers_fixtures PROPERTIES FIXTURES_SETUP workers_files)
# The small file system the disk-full cases write to goes again at the end.
add_test(NAME workers_fixtures_cleanup
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/fixtures/make_workers_fixtures.py --cleanup ${WORKERS_WORK_DIR})
set_tests_properties(workers_fixtures_cleanup PROPERTIES FIXTURES_CLEANUP workers_files)

add_test(NAME workers_win_tests COMMAND ${WORKERS_WINE} $<TARGET_FILE:workers_win_tests>
  WORKING_DIRECTORY ${WORKERS_WORK_DIR})
set_tests_properties(workers_win_tests PROPERTIES FIXTURES_REQUIRED workers_files TIMEOUT 900)
