# The test programs of the Windows build (cmake/toolchain-mingw64.cmake),
# each run under Wine as one CTest case (scripts/wine-run). The portable
# folders' tests run here unchanged, beside the Windows-only ones.
#
# A Windows-only test folder: corvane_test_folder(<folder> DEPS ...) below;
# explicit sources: corvane_win_test(NAME <n> SOURCES ... LIBS ...).
corvane_win_gtest()

corvane_test_folder(util DEPS corvane_util)

# The pseudo-console backend, the Windows start rules and the Manager on them.
include(${CMAKE_CURRENT_LIST_DIR}/../pty_win/pty_win.cmake)

# Input, arrangement, power, lock state, clipboard and interface listing.
corvane_win_test(NAME wininput
  SOURCES platform_win/input_win_test.cpp platform_win/input_win_window.cpp
          platform_win/arrange_win_test.cpp platform_win/clipboard_win_test.cpp
          platform_win/power_win_test.cpp platform_win/lock_win_test.cpp
          platform_win/net_interfaces_win_test.cpp
  LIBS corvane_platform corvane_unlock user32 shell32)
add_executable(corvane_win_clip_holder platform_win/clip_holder.cpp)
add_dependencies(test_wininput corvane_win_clip_holder)

# Windows, displays, capture, JPEG/PNG and icons.
include(${CMAKE_CURRENT_LIST_DIR}/../platform_win/capture_win.cmake)
