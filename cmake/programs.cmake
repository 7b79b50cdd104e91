# add_gui_program(<target> NAME <file name> DESCRIPTION <text> ICON <ico> SOURCES ...)
# A Windows GUI program with our manifest (common controls 6, system DPI aware, asInvoker)
# and a version resource stamped from the project's version.
function(add_gui_program target)
  cmake_parse_arguments(P "" "NAME;DESCRIPTION;ICON" "SOURCES" ${ARGN})
  set(RC_FILE_NAME "${P_NAME}")
  set(RC_DESCRIPTION "${P_DESCRIPTION}")
  set(RC_ICON "${P_ICON}")
  set(RC_MANIFEST "${CMAKE_SOURCE_DIR}/resources/app.manifest")
  configure_file(${CMAKE_SOURCE_DIR}/resources/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  add_executable(${target} WIN32 ${P_SOURCES} ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${P_NAME} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  program_stack(${target})
endfunction()

# The engine's stacks: 32-bit, every thread 512 KiB (the main thread goes onto a 4 MiB fiber,
# common/mainfiber.h) and the 3 GiB address space of a large-address-aware process; 64-bit, 8 MiB.
function(program_stack target)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    target_link_options(${target} PRIVATE -Wl,--stack,0x800000)
  else()
    target_link_options(${target} PRIVATE -Wl,--stack,0x80000 -Wl,--large-address-aware)
  endif()
endfunction()
