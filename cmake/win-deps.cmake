# The libraries of the Windows cross build, as the same imported targets the
# Linux build finds (Boost::headers, Boost::json, fmt::fmt, OpenSSL::Crypto,
# OpenSSL::SSL), so that src/ links them unchanged.
#
# - Boost (Asio, Beast, Describe, ...) and fmt are header-only here, from the
#   Debian packages' headers. The cross compiler must not see /usr/include
#   itself (glibc's headers would shadow its own), so a folder of the build
#   tree holds links to just those headers.
# - Boost.JSON's sources are compiled into one library of our own.
# - OpenSSL is built for mingw64 from Debian's source package, once per
#   machine, by scripts/build-openssl-mingw64.
# - libspng (the host's built-in icon) is compiled from Debian's source
#   package over Debian's zlib for mingw-w64: the same encoder and deflate as
#   the Linux build, so the icon comes out byte for byte the same.

set(corvane_win_include ${CMAKE_BINARY_DIR}/win-include)
file(MAKE_DIRECTORY ${corvane_win_include})
foreach(entry boost fmt xxhash.h xxh3.h xxh_x86dispatch.h)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} missing; run scripts/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${corvane_win_include}/${entry} SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
# -isystem: the libraries' own warnings are not ours to fix.
target_include_directories(Boost::headers SYSTEM INTERFACE ${corvane_win_include})
# Asio's sockets and Beast's need Winsock; mswsock for AcceptEx and friends.
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

# GCC 12 at -O2 warns of overlapping or overflowing copies inside
# libstdc++'s own std::string code that cannot happen (GCC bugs 105329 and
# 105651); the Linux test build (-O0) never sees them. Warnings, not errors.
add_compile_options(-Wno-error=restrict -Wno-error=stringop-overflow)

# xxHash as its header alone (libxxhash's library is built for Linux).
add_compile_definitions(XXH_INLINE_ALL)

# fmt header-only: libfmt-dev's library is built for Linux.
add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${corvane_win_include})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

# Boost.JSON compiled from its sources in one translation unit.
set(corvane_boost_json_src ${CMAKE_BINARY_DIR}/win-deps/boost_json.cpp)
file(CONFIGURE OUTPUT ${corvane_boost_json_src} CONTENT "#include <boost/json/src.hpp>\n")
add_library(corvane_boost_json STATIC ${corvane_boost_json_src})
target_link_libraries(corvane_boost_json PUBLIC Boost::headers)
target_compile_options(corvane_boost_json PRIVATE -w)
add_library(Boost::json ALIAS corvane_boost_json)

# OpenSSL: the per-machine build, unless CORVANE_WIN_OPENSSL names one.
set(CORVANE_WIN_OPENSSL "" CACHE PATH "OpenSSL for mingw64 (include/, lib/); built when empty")
if(NOT CORVANE_WIN_OPENSSL)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-openssl-mingw64
                  OUTPUT_VARIABLE corvane_openssl_out OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE corvane_openssl_rc)
  if(NOT corvane_openssl_rc EQUAL 0)
    message(FATAL_ERROR "scripts/build-openssl-mingw64 failed")
  endif()
  string(REGEX REPLACE ".*\n" "" corvane_openssl_out "${corvane_openssl_out}")
  set(CORVANE_WIN_OPENSSL ${corvane_openssl_out} CACHE PATH
      "OpenSSL for mingw64 (include/, lib/); built when empty" FORCE)
endif()
foreach(f include/openssl/evp.h lib/libcrypto.a lib/libssl.a)
  if(NOT EXISTS ${CORVANE_WIN_OPENSSL}/${f})
    message(FATAL_ERROR "CORVANE_WIN_OPENSSL=${CORVANE_WIN_OPENSSL}: no ${f}")
  endif()
endforeach()
add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${CORVANE_WIN_OPENSSL}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${CORVANE_WIN_OPENSSL}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;advapi32;user32;bcrypt")
add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION ${CORVANE_WIN_OPENSSL}/lib/libssl.a
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

# libspng: its one source file, linked with mingw-w64's zlib.
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/cached-debian-source libspng libspng-dev
                OUTPUT_VARIABLE corvane_spng_src OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE corvane_spng_rc)
if(NOT corvane_spng_rc EQUAL 0 OR NOT EXISTS ${corvane_spng_src}/spng/spng.c)
  message(FATAL_ERROR "scripts/cached-debian-source libspng failed")
endif()
find_package(ZLIB REQUIRED)
add_library(corvane_spng STATIC ${corvane_spng_src}/spng/spng.c)
target_include_directories(corvane_spng SYSTEM PUBLIC ${corvane_spng_src}/spng)
target_compile_definitions(corvane_spng PUBLIC SPNG_STATIC)
target_compile_options(corvane_spng PRIVATE -w)
target_link_libraries(corvane_spng PUBLIC ZLIB::ZLIB)
add_library(PkgConfig::SPNG ALIAS corvane_spng)

# GoogleTest from Debian's sources, built by the cross compiler.
function(corvane_win_gtest)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Its CMake names the GTest:: aliases itself.
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -w)
  endforeach()
endfunction()
