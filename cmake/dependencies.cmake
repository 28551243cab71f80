# Every dependency is a Debian package that scripts/setup.sh installs.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-dependencies.cmake)
else()
  find_package(Threads REQUIRED)
  find_package(PkgConfig REQUIRED)
  find_package(fmt REQUIRED)
  find_package(Boost 1.81 REQUIRED COMPONENTS url)
  find_package(tg_owt REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(GTest REQUIRED)
  pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
  if(QUINTELL_BENCHMARKS)
    find_package(benchmark REQUIRED)
  endif()
  # Header-only; the Windows build reaches the same headers its own way.
  add_library(stb::headers INTERFACE IMPORTED)
endif()

# Registers a GoogleTest binary with ctest; LABELS lets the sanitizer pass pick its tests.
# LAUNCHER: a command that each test (and the discovery) runs under, e.g. a display server.
function(quintell_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;LAUNCHER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(WIN32)
    # One test for the whole program: discovering its cases would start Wine while building.
    quintell_add_windows_test(${name} PROGRAM ${name})
    return()
  endif()
  if(T_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_LAUNCHER}")
  endif()
  # gtest_discover_tests keeps only the first element of a list property, so the labels travel
  # as one word ("vcam_sanitize"); `ctest -L` matches a regular expression within it.
  list(JOIN T_LABELS "_" label)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${label}" TIMEOUT 300)
  if("sanitize" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY QUINTELL_SANITIZE_TARGETS ${name})
  endif()
endfunction()

# A fuzz target: a harness defining LLVMFuzzerTestOneInput and a seed corpus. The normal build
# links it with a replay driver (corpus plus bounded random mutations) and runs it as a test;
# with QUINTELL_FUZZ (compiled by afl-g++-fast) it links AFL++'s driver for scripts/fuzz.sh.
option(QUINTELL_FUZZ "Link the fuzz targets with AFL++'s driver" OFF)
if(QUINTELL_FUZZ)
  # afl-g++ instruments while compiling; its link step drops AFL's runtime, so plain g++ links.
  set(CMAKE_CXX_LINK_EXECUTABLE "g++ <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
endif()
function(quintell_add_fuzzer name)
  if(WIN32)
    return()  # the fuzz targets run on Linux only
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(QUINTELL_FUZZ)
    target_link_libraries(${name} PRIVATE /usr/lib/afl/libAFLDriver.a /usr/lib/afl/afl-compiler-rt-64.o)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/base/fuzz/replay_main.cpp)
  endif()
  add_test(NAME ${name} COMMAND ${name} ${F_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS "fuzz;sanitize" TIMEOUT 600)
  set_property(GLOBAL APPEND PROPERTY QUINTELL_SANITIZE_TARGETS ${name})
  set_property(GLOBAL APPEND PROPERTY QUINTELL_FUZZERS ${name})
  set_property(GLOBAL APPEND PROPERTY QUINTELL_FUZZ_LINES "$<TARGET_FILE:${name}> ${F_CORPUS}")
endfunction()

# Adds every child folder that has a build file; folders not there yet are skipped.
function(quintell_add_children)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The driver sink loads its library from the executable's own directory: put the test camera
# driver beside `target`, which must be built in the current binary directory.
function(quintell_test_driver_beside target)
  if(WIN32)
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/quintell_camera.dll)
  else()
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/libquintell_camera.so)
  endif()
  add_custom_command(
    OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quintell_test_camera> ${copy}
    DEPENDS quintell_test_camera
    COMMENT "Putting the test camera driver beside ${target}")
  add_custom_target(${target}_driver DEPENDS ${copy})
  add_dependencies(${target} ${target}_driver)
endfunction()
