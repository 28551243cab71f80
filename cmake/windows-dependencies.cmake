# Dependencies of the Windows build. Debian has no mingw-w64 builds of our libraries, but the
# header-only ones work as they are: their headers are reached through a folder that holds only
# them, never through the host's /usr/include, whose C library headers are Linux's.
find_package(Threads REQUIRED)
set(QUINTELL_BENCHMARKS OFF)
# Every Windows file compiles without warnings; this build holds them to it.
add_compile_options(-Werror)

set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(dir boost fmt nlohmann stb)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup.sh")
  endif()
  file(MAKE_DIRECTORY ${host_headers})
  file(CREATE_LINK /usr/include/${dir} ${host_headers}/${dir} SYMBOLIC)
endforeach()

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${host_headers})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${host_headers})
# Windows 10 and later; Asio's sockets need Winsock.
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})

# stb: the placeholder decoder and the test camera driver's picture writer.
add_library(stb::headers INTERFACE IMPORTED)
target_include_directories(stb::headers SYSTEM INTERFACE ${host_headers})

# GoogleTest from the sources that Debian's googletest package ships, built by this compiler;
# its build file names the targets GTest::gtest, GTest::gmock and GTest::gtest_main too.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main gmock gmock_main)
  # Our warning flags are for our own files.
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "")
endforeach()

# A test program (a target, or the path of a copy) run under Wine by ctest, with `ARGS` after it.
function(quintell_add_windows_test name)
  cmake_parse_arguments(T "" "PROGRAM" "ARGS" ${ARGN})
  if(TARGET ${T_PROGRAM})
    add_test(NAME ${name} COMMAND ${T_PROGRAM} ${T_ARGS})
  else()
    # A program given by its path: ctest adds the emulator only in front of a target.
    add_test(NAME ${name} COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${T_PROGRAM} ${T_ARGS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS windows TIMEOUT 300)
endfunction()

# Boost.URL's compiled part, from its own single source file, as the library documents for
# builds without the compiled library.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/boost-url/boost_url.cpp CONTENT "#include <boost/url/src.hpp>\n")
add_library(quintell_boost_url STATIC ${CMAKE_BINARY_DIR}/boost-url/boost_url.cpp)
target_link_libraries(quintell_boost_url PUBLIC Boost::headers)
set_target_properties(quintell_boost_url PROPERTIES COMPILE_OPTIONS "")
add_library(Boost::url ALIAS quintell_boost_url)

# The libraries that scripts/windows-libraries.sh builds from Debian's source packages into
# one prefix, and zlib from Debian's libz-mingw-w64-dev.
set(QUINTELL_WINDOWS_LIBRARIES "" CACHE PATH "The prefix that scripts/windows-libraries.sh built")
if(NOT EXISTS ${QUINTELL_WINDOWS_LIBRARIES}/include/zip.h)
  message(FATAL_ERROR "QUINTELL_WINDOWS_LIBRARIES does not name a prefix built by scripts/windows-libraries.sh")
endif()
function(quintell_windows_library name file)
  add_library(${name} STATIC IMPORTED)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION ${QUINTELL_WINDOWS_LIBRARIES}/lib/${file}
    INTERFACE_INCLUDE_DIRECTORIES ${QUINTELL_WINDOWS_LIBRARIES}/include
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${QUINTELL_WINDOWS_LIBRARIES}/include
    ${ARGN})
endfunction()
quintell_windows_library(brotli::common libbrotlicommon-static.a)
quintell_windows_library(brotli::dec libbrotlidec-static.a INTERFACE_LINK_LIBRARIES brotli::common)
quintell_windows_library(brotli::enc libbrotlienc-static.a INTERFACE_LINK_LIBRARIES brotli::common)
quintell_windows_library(sodium::sodium libsodium.a INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
# Debian's own mingw-w64 zlib, in the compiler's own folders.
add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION /usr/x86_64-w64-mingw32/lib/libz.a)
quintell_windows_library(zip::zip libzip.a INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
target_link_libraries(zip::zip INTERFACE ZLIB::ZLIB advapi32)
quintell_windows_library(CURL::libcurl libcurl.a INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
target_link_libraries(CURL::libcurl INTERFACE ws2_32 crypt32 secur32 bcrypt advapi32)
