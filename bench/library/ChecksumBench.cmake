# OpenSSL's libcrypto is the MD5 comparator of this benchmark only.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(${target} PRIVATE OpenSSL::Crypto)
