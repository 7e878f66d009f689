# The library, its headers, the CMake package `kelvo` and the pkg-config modules `kelvo` (for hosts)
# and `kelvo-module` (for code that includes module.h or config_manager.h).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kelvo)

set_target_properties(kelvo_core PROPERTIES EXPORT_NAME core)
install(TARGETS kelvo_core EXPORT kelvo INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/kelvo TYPE INCLUDE)
install(FILES ${KELVO_GENERATED_DIR}/kelvo/config.pb.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvo)

install(EXPORT kelvo NAMESPACE kelvo:: FILE kelvoTargets.cmake DESTINATION ${package_dir})
configure_file(cmake/kelvoConfig.cmake.in kelvoConfig.cmake @ONLY)
write_basic_package_version_file(kelvoConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelvoConfig.cmake ${PROJECT_BINARY_DIR}/kelvoConfigVersion.cmake
        DESTINATION ${package_dir})

# The paths are relative to the file itself, since the prefix may be chosen as late as the install.
file(RELATIVE_PATH pkgconfig_to_includedir
     ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_FULL_INCLUDEDIR})
foreach(file kelvo.pc kelvo-module.pc)
  configure_file(cmake/${file}.in ${file} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
