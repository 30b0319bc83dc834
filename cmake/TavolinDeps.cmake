# Every third-party library comes from Debian's packages (scripts/bootstrap installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

# Header-only libraries.
add_library(tavolin_asio INTERFACE)
# Asio picks aligned_alloc or operator new by what was included before it; fix the choice for every user so
# that two files of one program never free with the other's function.
target_compile_definitions(tavolin_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(tavolin_asio INTERFACE Threads::Threads)

# Debian builds cpp-httplib as a library; its flags (TLS, zlib, Brotli) must match the build of the library.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(tavolin_httplib INTERFACE)
target_link_libraries(tavolin_httplib INTERFACE PkgConfig::HTTPLIB Threads::Threads)

find_path(DATE_TZ_INCLUDE date/tz.h REQUIRED)
find_library(DATE_TZ_LIBRARY NAMES date-tz REQUIRED)
add_library(tavolin_date_tz INTERFACE)
target_include_directories(tavolin_date_tz SYSTEM INTERFACE ${DATE_TZ_INCLUDE})
target_link_libraries(tavolin_date_tz INTERFACE ${DATE_TZ_LIBRARY})
target_compile_definitions(tavolin_date_tz INTERFACE USE_OS_TZDB=1)
