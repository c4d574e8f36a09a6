# The test programs of the Windows build (cmake/toolchain-mingw64.cmake),
# each run under Wine as one CTest case (scripts/wine-run). The portable
# folders' tests run here unchanged, beside the Windows-only ones.
#
# A Windows-only test folder: corvane_test_folder(<folder> DEPS ...) below;
# explicit sources: corvane_test_program(NAME <n> SOURCES ... LIBS ...).
corvane_win_gtest()

# The portable folders, as in the Linux build. Not here: those whose tests
# start POSIX programs or use POSIX calls themselves (account, catalog,
# files, net, corvaned, pty, terminal), those that need the client (host,
# e2e, client), and auth, whose tests check POSIX mode bits (0600, 0700)
# and make symbolic links, neither of which a Windows file system has.
corvane_test_folder(util DEPS corvane_util)
corvane_test_folder(crypto DEPS corvane_crypto)
corvane_test_folder(protocol DEPS corvane_protocol)
corvane_test_folder(devicechain DEPS corvane_devicechain)
corvane_test_folder(securechan DEPS corvane_securechan)
corvane_test_folder(unlock DEPS corvane_unlock)
corvane_test_folder(platform DEPS corvane_platform EXCLUDE os_posix_test.cpp)
corvane_test_folder(conn DEPS corvane_conn)
corvane_test_folder(agent DEPS corvane_agent)
corvane_test_folder(portfwd DEPS corvane_portfwd)
corvane_test_folder(features DEPS corvane_features)
corvane_test_folder(desktop DEPS corvane_desktop)
corvane_test_folder(streams DEPS corvane_streams corvane_host)
corvane_test_folder(clipboard DEPS corvane_clipboard corvane_streams)

# The Windows forms of the operating-system facts and of atomic files.
corvane_test_program(NAME os_win SOURCES win/atomic_file_win_test.cpp LIBS corvane_util)

# Input, arrangement, power, lock state, clipboard and interface listing.
corvane_test_program(NAME wininput
  SOURCES platform_win/input_win_test.cpp platform_win/input_win_window.cpp
          platform_win/arrange_win_test.cpp platform_win/clipboard_win_test.cpp
          platform_win/power_win_test.cpp platform_win/lock_win_test.cpp
          platform_win/net_interfaces_win_test.cpp
  LIBS corvane_platform corvane_unlock user32 shell32)
add_executable(corvane_win_clip_holder platform_win/clip_holder.cpp)
add_dependencies(test_wininput corvane_win_clip_holder)

# The pseudo-console backend, the Windows start rules and the Manager on them.
include(${CMAKE_CURRENT_LIST_DIR}/../pty_win/pty_win.cmake)

# Windows, displays, capture, JPEG/PNG and icons.
include(${CMAKE_CURRENT_LIST_DIR}/../platform_win/capture_win.cmake)

# The programs that put real windows on the run's one Wine desktop take
# turns: windows of the other would cover theirs and take their clicks and
# the focus.
set_tests_properties(test_wininput test_wincapture PROPERTIES RESOURCE_LOCK wine_desktop)
