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
