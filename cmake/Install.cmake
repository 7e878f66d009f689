# The library, its headers, the CMake package `kelvo` and the pkg-config modules `kelvo` (for hosts)
# and `kelvo-module` (for code that includes module.h or config_manager.h).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kelvo)

set_target_properties(kelvo_core PROPERTIES EXPORT_NAME core)
# The public headers need C++17, which a host that asks for less gets all the same.
target_compile_features(kelvo_core INTERFACE cxx_std_17)
install(TARGETS kelvo_core EXPORT kelvo INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/kelvo TYPE INCLUDE)
configure_file(cmake/version.h.in ${KELVO_GENERATED_DIR}/kelvo/version.h @ONLY)
install(FILES ${KELVO_GENERATED_DIR}/kelvo/config.pb.h ${KELVO_GENERATED_DIR}/kelvo/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvo)

install(EXPORT kelvo NAMESPACE kelvo:: FILE kelvoTargets.cmake DESTINATION ${package_dir})
configure_package_config_file(cmake/kelvoConfig.cmake.in kelvoConfig.cmake
                              INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(kelvoConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelvoConfig.cmake ${PROJECT_BINARY_DIR}/kelvoConfigVersion.cmake
        DESTINATION ${package_dir})

# pkg-config gives its variables as they stand, so `prefix` must be the prefix itself. As that may be
# chosen as late as the install, each file is written then, straight into its place: concurrent
# installs into different prefixes share this build folder.
set(pkgconfig_prefix "@CMAKE_INSTALL_PREFIX@")
foreach(dir LIBDIR INCLUDEDIR)
  string(TOLOWER ${dir} name)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(pkgconfig_${name} "${CMAKE_INSTALL_${dir}}")
  else()
    set(pkgconfig_${name} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
foreach(file kelvo.pc kelvo-module.pc)
  configure_file(cmake/${file}.in ${file}.in @ONLY)
  install(CODE "
    cmake_path(APPEND CMAKE_INSTALL_PREFIX [[${CMAKE_INSTALL_LIBDIR}]] pkgconfig ${file}
               OUTPUT_VARIABLE pkgconfig_file)
    set(pkgconfig_file \"\$ENV{DESTDIR}\${pkgconfig_file}\")
    message(STATUS \"Installing: \${pkgconfig_file}\")
    configure_file([[${PROJECT_BINARY_DIR}/${file}.in]] \${pkgconfig_file} @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \${pkgconfig_file})")
endforeach()
