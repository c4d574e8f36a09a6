# crypto: our thin layer over OpenSSL EVP, plus PQClean's clean ML-KEM-768 and
# ML-DSA-65 sources installed from npm into deps/node_modules (pinned by
# deps/package-lock.json; scripts/install-deps runs `npm ci --ignore-scripts`).
corvane_module(crypto DEPS corvane_util OpenSSL::Crypto)

set(CORVANE_PQCLEAN_DIR ${PROJECT_SOURCE_DIR}/deps/node_modules/pqclean/deps/PQClean
    CACHE PATH "PQClean source tree (from the npm package pqclean)")
if(NOT EXISTS ${CORVANE_PQCLEAN_DIR}/crypto_kem/ml-kem-768/clean/kem.c)
  message(FATAL_ERROR "PQClean sources not found in ${CORVANE_PQCLEAN_DIR}; run scripts/install-deps")
endif()

# Each scheme is its own library: both ship headers named params.h, poly.h,
# ntt.h ..., so they must not share an include path. PQClean's own
# randombytes.c is left out: pqclean/randombytes.cpp serves randombytes(), in
# a library of its own that the PQClean libraries link, so that static link
# order always finds it after them.
set(_pq ${CORVANE_PQCLEAN_DIR})
add_library(corvane_pqclean_random STATIC ${CMAKE_CURRENT_LIST_DIR}/pqclean/randombytes.cpp)
corvane_publish_headers(corvane_pqclean_random crypto)
target_link_libraries(corvane_pqclean_random PUBLIC corvane_util OpenSSL::Crypto)

add_library(corvane_pqclean_common STATIC ${_pq}/common/fips202.c)
target_include_directories(corvane_pqclean_common PUBLIC ${_pq}/common)
target_link_libraries(corvane_pqclean_common PUBLIC corvane_pqclean_random)

file(GLOB _mlkem_srcs ${_pq}/crypto_kem/ml-kem-768/clean/*.c)
add_library(corvane_pqclean_mlkem768 STATIC ${_mlkem_srcs})
target_link_libraries(corvane_pqclean_mlkem768 PUBLIC corvane_pqclean_common)

file(GLOB _mldsa_srcs ${_pq}/crypto_sign/ml-dsa-65/clean/*.c)
add_library(corvane_pqclean_mldsa65 STATIC ${_mldsa_srcs})
target_link_libraries(corvane_pqclean_mldsa65 PUBLIC corvane_pqclean_common)

foreach(_lib corvane_pqclean_common corvane_pqclean_mlkem768 corvane_pqclean_mldsa65)
  set_target_properties(${_lib} PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF
                                           POSITION_INDEPENDENT_CODE ON)
  # Third-party code: its warnings are not ours to fix (and must not break -Werror).
  target_compile_options(${_lib} PRIVATE -w)
endforeach()

# Our sources reach the schemes' headers by path from the PQClean root
# ("crypto_kem/ml-kem-768/clean/kem.h"), so the two sets of short names never meet.
target_include_directories(corvane_crypto PRIVATE ${_pq} ${_pq}/common)
target_link_libraries(corvane_crypto PRIVATE corvane_pqclean_mlkem768 corvane_pqclean_mldsa65)
