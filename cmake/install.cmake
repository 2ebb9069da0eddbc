# What `cmake --install` adds besides the three libraries and their headers: the CMake package
# (find_package(orvalinth CONFIG) with orvalinth::capi, orvalinth::dravelmont and
# orvalinth::terminal) and one pkg-config module per library.
include(CMakePackageConfigHelpers)
set(ORVALINTH_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/orvalinth")
install(EXPORT orvalinth_targets NAMESPACE orvalinth:: FILE orvalinthTargets.cmake
        DESTINATION "${ORVALINTH_CMAKE_DIR}")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/orvalinthConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/orvalinthConfig.cmake" INSTALL_DESTINATION "${ORVALINTH_CMAKE_DIR}")
# Below 1.0 a new minor version may change the interface.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/orvalinthConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/orvalinthConfig.cmake" "${PROJECT_BINARY_DIR}/orvalinthConfigVersion.cmake"
        DESTINATION "${ORVALINTH_CMAKE_DIR}")
file(RELATIVE_PATH ORVALINTH_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
foreach(module orvalinth orvalinth_dravelmont orvalinth_terminal)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/pkgconfig/${module}.pc.in" "${PROJECT_BINARY_DIR}/pkgconfig/${module}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/${module}.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endforeach()

# The install test: installs into a scratch prefix, then builds and runs a small C consumer
# through find_package and through pkg-config.
if(ORVALINTH_BUILD_TESTS)
  add_test(NAME install.consumer
           COMMAND "${PROJECT_SOURCE_DIR}/tests/install/check.sh" "${PROJECT_BINARY_DIR}" "${CMAKE_C_COMPILER}")
  set_tests_properties(install.consumer PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
