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
