# The launcher's behaviour tests: the real launcher.exe on the simulated engine.
foreach(standin aria2c_standin sleeper recorder)
  add_executable(${standin} WIN32 standins/${standin}.cpp)
  set_target_properties(${standin} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WIN_TEST_BIN})
endforeach()
