find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Protobuf REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(spdlog REQUIRED)
find_package(CURL REQUIRED)

find_path(KELVO_ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio::asio INTERFACE IMPORTED)
target_include_directories(asio::asio INTERFACE ${KELVO_ASIO_INCLUDE_DIR})
# Every unit that includes asio must see the same configuration, or two of them compile one inline
# function two ways. asio takes its handlers' memory with aligned_alloc where a standard header came
# before its own and with operator new elsewhere, so it is told which; a block that one unit takes
# with operator new would otherwise be freed with free by another. Its functions that are not
# templates are compiled once, in net_base.
target_compile_definitions(asio::asio INTERFACE
  ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_SEPARATE_COMPILATION ASIO_HAS_STD_ALIGNED_ALLOC=1)
target_link_libraries(asio::asio INTERFACE Threads::Threads)

find_path(KELVO_RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
add_library(rapidjson::rapidjson INTERFACE IMPORTED)
target_include_directories(rapidjson::rapidjson INTERFACE ${KELVO_RAPIDJSON_INCLUDE_DIR})
target_compile_definitions(rapidjson::rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1)

find_path(KELVO_USRSCTP_INCLUDE_DIR usrsctp.h REQUIRED)
find_library(KELVO_USRSCTP_LIBRARY usrsctp REQUIRED)
add_library(usrsctp::usrsctp INTERFACE IMPORTED)
target_include_directories(usrsctp::usrsctp INTERFACE ${KELVO_USRSCTP_INCLUDE_DIR})
target_link_libraries(usrsctp::usrsctp INTERFACE ${KELVO_USRSCTP_LIBRARY})

find_path(KELVO_CARES_INCLUDE_DIR ares.h REQUIRED)
find_library(KELVO_CARES_LIBRARY cares REQUIRED)
add_library(cares::cares INTERFACE IMPORTED)
target_include_directories(cares::cares INTERFACE ${KELVO_CARES_INCLUDE_DIR})
target_link_libraries(cares::cares INTERFACE ${KELVO_CARES_LIBRARY})
