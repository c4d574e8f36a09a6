# The host encodes its built-in icon with libspng (Debian libspng-dev).
# (The Windows build compiles it itself: cmake/win-deps.cmake.)
if(NOT TARGET PkgConfig::SPNG)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
endif()
target_link_libraries(corvane_host PRIVATE PkgConfig::SPNG)
