# Helpers that turn a folder of sources into one target, so adding a file never means editing a
# shared list.

set(KT_WARNINGS -Wall -Wextra)
if(KT_WERROR)
  list(APPEND KT_WARNINGS -Werror)
endif()

# kt_library(<folder> [DEPS targets...] [PUBLIC_DEPS targets...])
# Builds every .cpp below <folder> into the static library kt_<name>, where <name> is the folder
# with '/' replaced by '_'.
function(kt_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_DEPS" ${ARGN})
  string(REPLACE "/" "_" name ${folder})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT srcs)
    # Headers only so far: an interface target keeps the dependency graph in place.
    add_library(kt_${name} INTERFACE)
    target_include_directories(kt_${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(kt_${name} INTERFACE ${ARG_PUBLIC_DEPS} ${ARG_DEPS})
    return()
  endif()
  add_library(kt_${name} STATIC ${srcs})
  target_include_directories(kt_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(kt_${name} PRIVATE ${KT_WARNINGS} ${KT_LIBRARY_FLAGS})
  target_link_libraries(kt_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
endfunction()

# kt_test_program(<name> <folder> <libs...>): every *_test.cpp below <folder> in one GoogleTest
# program, registered with ctest test by test (discovered when ctest runs, not at build time).
function(kt_test_program name folder)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  kt_keep_concurrency_tests(srcs)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_compile_options(${name} PRIVATE ${KT_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARGN} kt_test_support GTest::gmock GTest::gtest_main)
  kt_discover_tests(${name})
endfunction()

# kt_discover_tests(<program> [test properties...]): registers the program's tests with ctest one
# by one, listed when ctest runs (not at build time), run from the source tree. Parameterised cases
# keep the names their suites give them: the printed bytes of a case never become part of a name.
# Test programs are linked position-dependent: ctest starts one process per test, and a
# position-independent program under the sanitizers spends about half its start-up (0.3 s of
# 0.6 s for the largest) applying millions of relative relocations before main runs.
function(kt_discover_tests name)
  target_link_options(${name} PRIVATE -no-pie)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                       WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                       PROPERTIES ENVIRONMENT "KT_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${ARGN})
endfunction()

# kt_fuzz_target(<file.cpp> <libs...>): one libFuzzer program named after the file.
function(kt_fuzz_target src)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_compile_options(${name} PRIVATE ${KT_WARNINGS} -fsanitize=fuzzer)
  # Targets that read documents or data of the source tree find it here, wherever they run.
  target_compile_definitions(${name} PRIVATE KT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARGN})
  add_dependencies(fuzz_all ${name})
endfunction()

# kt_bench_program(<file.cpp> <libs...>): one Google Benchmark program named after the file.
function(kt_bench_program src)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_compile_options(${name} PRIVATE ${KT_WARNINGS})
  target_compile_definitions(${name} PRIVATE KT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark_main)
endfunction()

# kt_split_gpu_sources(<all> <headless-out> <gpu-out>): test files ending in _gpu_test.cpp use the
# X display and the GPU (ctest runs them one at a time); the others need neither.
# kt_keep_concurrency_tests(<list variable>): with KT_CONCURRENCY_TESTS_ONLY (the ThreadSanitizer
# build, which runs only the tests named *Concurrency*), keeps only the test files that hold such
# a test, so that build compiles a dozen test files instead of every one.
function(kt_keep_concurrency_tests var)
  if(NOT KT_CONCURRENCY_TESTS_ONLY)
    return()
  endif()
  set(kept)
  foreach(src ${${var}})
    file(STRINGS ${src} suites REGEX "^TEST(_F|_P)?\\(.*Concurrency")
    if(suites)
      list(APPEND kept ${src})
    endif()
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# kt_take_sources(<from list variable> <to list variable> <regex>): moves the files of the first
# list that match the pattern into the second.
function(kt_take_sources from to regex)
  set(taken ${${from}})
  list(FILTER taken INCLUDE REGEX "${regex}")
  if(taken)
    list(REMOVE_ITEM ${from} ${taken})
  endif()
  set(${from} ${${from}} PARENT_SCOPE)
  set(${to} ${taken} PARENT_SCOPE)
endfunction()

function(kt_split_gpu_sources all headless gpu)
  set(h)
  set(g)
  foreach(src ${${all}})
    if(src MATCHES "_gpu_test\\.cpp$")
      list(APPEND g ${src})
    else()
      list(APPEND h ${src})
    endif()
  endforeach()
  kt_keep_concurrency_tests(h)
  set(${headless} ${h} PARENT_SCOPE)
  set(${gpu} ${g} PARENT_SCOPE)
endfunction()
