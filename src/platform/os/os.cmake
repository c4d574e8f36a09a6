# corvane_os: the operating-system facts of portable code, one source per
# system. Standard library only, so that every module may link it.
if(WIN32)
  add_library(corvane_os STATIC ${CMAKE_CURRENT_LIST_DIR}/os_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_io_win.cpp)
  target_link_libraries(corvane_os PRIVATE ws2_32)
else()
  add_library(corvane_os STATIC ${CMAKE_CURRENT_LIST_DIR}/os_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_io_posix.cpp)
endif()
target_sources(corvane_os PRIVATE ${CMAKE_CURRENT_LIST_DIR}/file_io_common.cpp)
corvane_publish_headers(corvane_os platform/os)
