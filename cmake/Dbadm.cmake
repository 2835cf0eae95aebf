# Build helpers shared by every module directory.

# dbadm_module(<name> [DEPS <targets>...] [SYSTEM <libs>...])
# One library per module directory, from every .cpp beside the CMakeLists.txt.
# Headers sit beside their sources and the directory is the public include path.
function(dbadm_module name)
  cmake_parse_arguments(M "" "" "DEPS;SYSTEM" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS} ${M_SYSTEM})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS} ${M_SYSTEM})
  endif()
endfunction()

# dbadm_test_dir(<name> LABEL <unit|e2e|integration> [DEPS <targets>...] [ALONE <suite>])
# One GoogleTest program per test directory, from every .cpp in it. The tests of the
# suite named ALONE run with no other test beside them (they hold locks that every
# other session of the server would wait for).
function(dbadm_test_dir name)
  cmake_parse_arguments(T "" "LABEL;ALONE" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} test_support GTest::gtest GTest::gtest_main)
  set_target_properties(test_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_ALONE)
    gtest_discover_tests(test_${name}
      TEST_FILTER "-${T_ALONE}.*"
      PROPERTIES LABELS ${T_LABEL}
      DISCOVERY_TIMEOUT 60)
    gtest_discover_tests(test_${name}
      TEST_FILTER "${T_ALONE}.*"
      PROPERTIES LABELS ${T_LABEL} RUN_SERIAL TRUE
      DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(test_${name}
      PROPERTIES LABELS ${T_LABEL}
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# dbadm_fuzz_target(<name> SOURCES <files>... [DEPS <targets>...])
# With DBADM_FUZZ a libFuzzer program; otherwise a plain program that runs the
# inputs of corpus/<name>/ once, as a unit test, so the target keeps building and
# its seeds keep passing.
function(dbadm_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  if(DBADM_FUZZ)
    add_executable(fuzz_${name} ${F_SOURCES})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz_${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/standalone_main.cpp)
  endif()
  target_link_libraries(fuzz_${name} PRIVATE ${F_DEPS})
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(NOT DBADM_FUZZ AND DBADM_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    add_test(NAME fuzz_corpus_${name} COMMAND fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    set_tests_properties(fuzz_corpus_${name} PROPERTIES LABELS unit)
  endif()
endfunction()

# dbadm_bench(<name> SOURCES <files>... [DEPS <targets>...])
# A Google Benchmark program. Name the cases "<case>/dbadm" and "<case>/reference"
# so that bench/ratios can print the ratio of each pair; a case named "fresh_..."
# does its work once (Iterations(1)) and bench/ratios runs it in a new process each
# time.
function(dbadm_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_DEPS} benchmark::benchmark)
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# Adds every subdirectory of the current directory that has a CMakeLists.txt.
macro(dbadm_add_subdirs)
  file(GLOB _subdirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_d ${_subdirs})
    if(IS_DIRECTORY ${_d} AND EXISTS ${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endmacro()
