find_package(GTest REQUIRED)
include(GoogleTest)

find_program(KELVO_MOLD mold)

# kelvo_test(<name> SOURCES ... [LIBRARIES ...])
#
# A test program that runs in namespaces of its own; ctest runs each of its cases as a process.
# It links either layers or the shared library, never both, or it would hold the code twice.
function(kelvo_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE kelvo_test_main ${arg_LIBRARIES})
  # Optimising test code costs more time than it saves.
  target_compile_options(${name} PRIVATE -O0)
  if(KELVO_MOLD)
    target_link_options(${name} PRIVATE -fuse-ld=mold)
  endif()
  if(KELVO_SANITIZERS)
    # The sanitizers' shadow memory does not fit beside the randomised layouts of recent kernels.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "setarch;-R")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT 240)
endfunction()
