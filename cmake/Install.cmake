# The library, its headers, the CMake package `kelvo` and the pkg-config module `kelvo`.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kelvo)

set_target_properties(kelvo_core PROPERTIES EXPORT_NAME core)
install(TARGETS kelvo_core EXPORT kelvo INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/kelvo TYPE INCLUDE)
install(FILES ${KELVO_GENERATED_DIR}/kelvo/config.pb.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvo)

# A host needs nothing else, so the exported target is the whole package.
install(EXPORT kelvo NAMESPACE kelvo:: FILE kelvoConfig.cmake DESTINATION ${package_dir})
write_basic_package_version_file(kelvoConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelvoConfigVersion.cmake DESTINATION ${package_dir})

# The paths are relative to the file itself, since the prefix may be chosen as late as the install.
file(RELATIVE_PATH pkgconfig_to_includedir
     ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(cmake/kelvo.pc.in kelvo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelvo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
