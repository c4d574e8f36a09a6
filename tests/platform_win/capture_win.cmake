# The windows part of the Windows provider against real windows: listing
# (the child program holds the windows of another process), displays,
# capture, streams, thumbnails, JPEG and PNG through WIC, and app icons.
add_executable(corvane_wincapture_child ${CMAKE_CURRENT_LIST_DIR}/capture_win_child.cpp)
target_link_libraries(corvane_wincapture_child PRIVATE user32 gdi32)
corvane_test_program(NAME wincapture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_win_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/capture_win_window.cpp
          ${CMAKE_CURRENT_LIST_DIR}/wic_codec_win_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/icon_win_test.cpp
  LIBS corvane_platform user32 gdi32 dwmapi)
add_dependencies(test_wincapture corvane_wincapture_child)

# The capture benchmark (run by hand under Wine, see its source).
add_executable(corvane_capture_win_bench ${PROJECT_SOURCE_DIR}/bench/win/capture_win_bench.cpp)
target_link_libraries(corvane_capture_win_bench PRIVATE corvane_platform user32 gdi32)
