# The host encodes its built-in icon with libspng (Debian libspng-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
target_link_libraries(corvane_host PRIVATE PkgConfig::SPNG)
