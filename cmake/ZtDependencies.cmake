# Debian's packages, found once and shared by every component as imported targets.
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS filesystem thread chrono system date_time locale program_options iostreams)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(PCRE REQUIRED IMPORTED_TARGET libpcre)

find_library(NUMA_LIBRARY numa REQUIRED)
find_path(NUMA_INCLUDE_DIR numa.h REQUIRED)
add_library(zt_numa INTERFACE)
target_link_libraries(zt_numa INTERFACE ${NUMA_LIBRARY})
target_include_directories(zt_numa INTERFACE ${NUMA_INCLUDE_DIR})

find_library(DATE_TZ_LIBRARY date-tz)

# libpcap: capture-filter compilation and offline filtering.
pkg_check_modules(PCAP REQUIRED IMPORTED_TARGET libpcap)

# Lua 5.1, the C++ build whose errors are exceptions.
pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1-c++)
