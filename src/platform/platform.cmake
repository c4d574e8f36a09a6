# corvane_platform: the provider interfaces, the headless provider (every
# build has it, as the fallback for hosts without a display) and the
# backend of CORVANE_PLATFORM. Each backend folder holds its sources, one
# create_provider_<name>.cpp that defines CreateProvider(), and optionally a
# platform.cmake that adds its own libraries to corvane_platform.
if(WIN32)
  set(corvane_platform_default win)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The X11 desktop when $DISPLAY opens at start, else headless.
  set(corvane_platform_default x11)
else()
  set(corvane_platform_default headless)
endif()
set(CORVANE_PLATFORM ${corvane_platform_default} CACHE STRING
    "Platform backend: a folder under src/platform (headless, x11, win)")

set(corvane_platform_root ${CMAKE_CURRENT_LIST_DIR})
set(corvane_platform_dir ${corvane_platform_root}/${CORVANE_PLATFORM})
set(corvane_platform_factory ${corvane_platform_dir}/create_provider_${CORVANE_PLATFORM}.cpp)
if(NOT EXISTS ${corvane_platform_factory})
  message(FATAL_ERROR "CORVANE_PLATFORM=${CORVANE_PLATFORM}: no ${corvane_platform_factory}")
endif()

file(GLOB corvane_platform_srcs CONFIGURE_DEPENDS
     ${corvane_platform_root}/*.cpp
     ${corvane_platform_root}/headless/*.cpp
     ${corvane_platform_dir}/*.cpp)
# Exactly one factory: the chosen backend's.
list(FILTER corvane_platform_srcs EXCLUDE REGEX "/create_provider_[^/]*\\.cpp$")
list(APPEND corvane_platform_srcs ${corvane_platform_factory})
list(REMOVE_DUPLICATES corvane_platform_srcs)

add_library(corvane_platform STATIC ${corvane_platform_srcs})
corvane_publish_headers(corvane_platform platform)
target_link_libraries(corvane_platform PUBLIC corvane_protocol corvane_os corvane_util)
include(${corvane_platform_dir}/platform.cmake OPTIONAL)
