# The Windows backend's libraries. The system functions of user32, gdi32,
# kernel32, dwmapi and shell32 are bound by name at run time (win_api.h), so
# none of those is linked for them; COM and the Windows Imaging Component
# (JPEG and PNG) are.
target_link_libraries(corvane_platform PRIVATE ole32 uuid windowscodecs)

# xxHash is used as a header only (XXH_INLINE_ALL): the host's copy of the
# header, copied into a folder of its own so that no other host header is
# seen by the cross compiler.
set(CORVANE_XXHASH_HEADER "/usr/include/xxhash.h" CACHE FILEPATH
    "xxhash.h for the Windows build (used as a header only)")
if(NOT EXISTS ${CORVANE_XXHASH_HEADER})
  message(FATAL_ERROR "CORVANE_XXHASH_HEADER: no ${CORVANE_XXHASH_HEADER} (install libxxhash-dev)")
endif()
set(corvane_xxhash_dir ${CMAKE_BINARY_DIR}/include/xxhash)
configure_file(${CORVANE_XXHASH_HEADER} ${corvane_xxhash_dir}/xxhash.h COPYONLY)
target_include_directories(corvane_platform SYSTEM PRIVATE ${corvane_xxhash_dir})
target_compile_definitions(corvane_platform PRIVATE XXH_INLINE_ALL)
