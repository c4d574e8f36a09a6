# The Windows backend's libraries. The system functions of user32, gdi32,
# kernel32, dwmapi and shell32 are bound by name at run time (win_api.h), so
# none of those is linked for them; COM and the Windows Imaging Component
# (JPEG and PNG) are. xxHash comes as a header only with the Windows build's
# libraries (cmake/win-deps.cmake).
target_link_libraries(corvane_platform PRIVATE ole32 uuid windowscodecs)
