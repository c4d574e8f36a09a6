# crypto: our thin layer over OpenSSL EVP, plus PQClean's clean ML-KEM-768 and
# ML-DSA-65 sources installed from npm into deps/node_modules.
corvane_module(crypto DEPS corvane_util OpenSSL::Crypto)
