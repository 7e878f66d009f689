set(CMAKE_C_STANDARD 99)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

# Designated initialisers leave fields at their defaults on purpose.
add_compile_options(-Wall -Wextra -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 sees overlapping copies in every "literal" + std::string.
  add_compile_options(-Wno-restrict)
endif()

if(KELVO_SANITIZERS)
  add_compile_options(-fsanitize=${KELVO_SANITIZERS} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KELVO_SANITIZERS})
  # With clang it is the host, even one in C, that brings the sanitizers' support for C++.
  add_link_options("$<$<LINK_LANG_AND_ID:C,Clang>:--driver-mode=g++>")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # asio has fences that the thread sanitizer cannot model, and -Og hides the
    # initialisation of optionals from the compiler.
    add_compile_options(-Wno-tsan -Wno-maybe-uninitialized)
  endif()
endif()

if(KELVO_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_program(KELVO_CCACHE ccache)
if(KELVO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Relative paths let several checkouts share one cache.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${KELVO_CCACHE})
endif()
