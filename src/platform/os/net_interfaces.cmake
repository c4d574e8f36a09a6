# The interface listing of corvane_os, one source per system.
if(WIN32)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/net_interfaces_win.cpp)
    target_sources(corvane_os PRIVATE ${CMAKE_CURRENT_LIST_DIR}/net_interfaces_win.cpp)
    target_link_libraries(corvane_os PRIVATE iphlpapi)
  endif()
else()
  target_sources(corvane_os PRIVATE ${CMAKE_CURRENT_LIST_DIR}/net_interfaces_posix.cpp)
endif()
