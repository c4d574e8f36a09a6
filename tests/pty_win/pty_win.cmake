# The pseudo-console tests of the Windows build: the start rules (run
# natively as well, in test_pty), the rules against the system's own command
# line parser and files, the backend with cmd.exe, and the Manager on it.
#
# Under Wine a pseudo-console child writes to its parent's standard handles
# instead of the console when those are pipes or files, so the program runs
# with a terminal as its standard handles: through script, which passes its
# output and exit status on.
set(dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(test_pty_win
  ${dir}/conpty_win_test.cpp
  ${dir}/manager_win_test.cpp
  ${dir}/shell_env_host_win_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/pty/shell_env_win_test.cpp)
target_include_directories(test_pty_win PRIVATE ${PROJECT_SOURCE_DIR}/tests ${dir})
target_link_libraries(test_pty_win PRIVATE corvane_pty shell32 GTest::gmock GTest::gtest_main)
add_test(NAME test_pty_win
  COMMAND script -qec "${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:test_pty_win> --gtest_brief=1" /dev/null)
set_tests_properties(test_pty_win PROPERTIES TIMEOUT 300)
