# The game browser's window chrome: the glass title bar form, the window manager seam and the
# tab icon pieces, with their platform-free arithmetic.
add_library(vormel_chrome STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TabsGlassForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dwm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/glassgeometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tabicon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iconchoice.cpp)
target_link_libraries(vormel_chrome PUBLIC ui ole32 uuid gdi32 user32)
layer_includes(vormel_chrome vormel)

