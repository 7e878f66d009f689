set(KELVO_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${KELVO_GENERATED_DIR})

# kelvo_layer(<target> [SOURCES ...] [DIRECTORIES ...] [PUBLIC ...] [PRIVATE ...])
#
# One layer of the library, as a static library that links PUBLIC and PRIVATE. Its headers are
# those of DIRECTORIES (below src/; by default the calling directory). src/ itself is on no include
# path: each layer gets a root that links to its own directories alone, so including a layer that
# one does not depend on fails to compile.
function(kelvo_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DIRECTORIES;PUBLIC;PRIVATE")
  if(NOT arg_DIRECTORIES)
    file(RELATIVE_PATH arg_DIRECTORIES ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  endif()

  set(root ${PROJECT_BINARY_DIR}/layers/${target})
  foreach(directory IN LISTS arg_DIRECTORIES)
    cmake_path(GET directory PARENT_PATH parent)
    file(MAKE_DIRECTORY ${root}/${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${directory} ${root}/${directory} SYMBOLIC)
  endforeach()

  add_library(${target} STATIC ${arg_SOURCES})
  target_include_directories(${target} PUBLIC ${root} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${target} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  set_property(GLOBAL APPEND PROPERTY KELVO_LAYERS ${target})
endfunction()

# kelvo_protobuf(<target> <schema> [EXPORTED])
#
# Compiles a schema into a layer. src/common/x.proto is included as "common/x.pb.h". An EXPORTED
# one lies in include/kelvo/, is included as "kelvo/x.pb.h", and its classes are visible to hosts.
function(kelvo_protobuf target schema)
  cmake_parse_arguments(PARSE_ARGV 2 arg "EXPORTED" "" "")
  cmake_path(ABSOLUTE_PATH schema NORMALIZE)
  set(root ${PROJECT_SOURCE_DIR}/src)
  set(options "")
  if(arg_EXPORTED)
    set(root ${PROJECT_SOURCE_DIR}/include)
    set(options dllexport_decl=KELVO_API:)
  endif()

  file(RELATIVE_PATH stem ${root} ${schema})
  cmake_path(REMOVE_EXTENSION stem)
  set(source ${KELVO_GENERATED_DIR}/${stem}.pb.cc)
  set(header ${KELVO_GENERATED_DIR}/${stem}.pb.h)
  set(declare_export "")
  if(arg_EXPORTED)
    set(declare_export COMMAND sed -i
        "s|^// @@protoc_insertion_point(includes)|#include \"kelvo/export.h\"|" ${header})
  endif()

  add_custom_command(
    OUTPUT ${source} ${header}
    COMMAND protobuf::protoc -I ${PROJECT_SOURCE_DIR}/src -I ${PROJECT_SOURCE_DIR}/include
            --cpp_out=${options}${KELVO_GENERATED_DIR} ${schema}
    ${declare_export}
    DEPENDS ${schema}
    VERBATIM)
  target_sources(${target} PRIVATE ${source} ${header})
  set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS -w)
  target_include_directories(${target} SYSTEM PUBLIC ${KELVO_GENERATED_DIR})
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf)
endfunction()
