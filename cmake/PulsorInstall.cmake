# `cmake --install`: the pulsor command, the bundle, the LV2 bundle, the Vamp
# plug-in, and the host layer (headers, library and a package config, so that
# an embedding program can find_package(Pulsor) and link Pulsor::host).
#
#   <prefix>/bin/pulsor
#   <prefix>/lib/pulsor/Pulsor.so          where bin/pulsor looks for it
#   <prefix>/lib/lv2/pulsor.lv2/           a search folder of LV2 hosts
#   <prefix>/lib/vamp/pulsor_vamp.so ...   a search folder of Vamp hosts
#   <prefix>/include/pulsor/{host,plugin_interface}/*.h
#   <prefix>/lib/libpulsor_host.a, <prefix>/lib/cmake/Pulsor/
include(CMakePackageConfigHelpers)

set(PULSOR_INSTALL_CMAKEDIR lib/cmake/Pulsor)

install(TARGETS Pulsor LIBRARY DESTINATION lib/pulsor)
if(TARGET pulsor)
  install(TARGETS pulsor RUNTIME DESTINATION bin)
endif()
if(TARGET pulsor_lv2)
  install(TARGETS pulsor_lv2 LIBRARY DESTINATION lib/lv2/pulsor.lv2)
  install(FILES ${PULSOR_LV2_BUNDLE_DIR}/manifest.ttl ${PULSOR_LV2_BUNDLE_DIR}/pulsor.ttl
          DESTINATION lib/lv2/pulsor.lv2)
  install(TARGETS Pulsor LIBRARY DESTINATION lib/lv2/pulsor.lv2)
endif()
if(TARGET pulsor_vamp)
  install(TARGETS pulsor_vamp LIBRARY DESTINATION lib/vamp)
  install(FILES ${PULSOR_VAMP_DIR}/pulsor_vamp.cat DESTINATION lib/vamp)
  install(TARGETS Pulsor LIBRARY DESTINATION lib/vamp)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/source/host/host.h ${PROJECT_SOURCE_DIR}/source/host/pulsor_settings.h
        DESTINATION include/pulsor/host)
file(GLOB PULSOR_INTERFACE_HEADERS ${PROJECT_SOURCE_DIR}/headers/plugin_interface/*.h)
install(FILES ${PULSOR_INTERFACE_HEADERS} DESTINATION include/pulsor/plugin_interface)

set_target_properties(pulsor_host PROPERTIES EXPORT_NAME host)
set_target_properties(pulsor_plugin_interface PROPERTIES EXPORT_NAME plugin_interface)
install(TARGETS pulsor_host pulsor_plugin_interface EXPORT PulsorTargets
        ARCHIVE DESTINATION lib
        INCLUDES DESTINATION include/pulsor)
install(EXPORT PulsorTargets NAMESPACE Pulsor:: DESTINATION ${PULSOR_INSTALL_CMAKEDIR})

set(PULSOR_BUNDLE_INSTALL_PATH lib/pulsor/Pulsor.so)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/PulsorConfig.cmake.in
  ${PROJECT_BINARY_DIR}/PulsorConfig.cmake INSTALL_DESTINATION ${PULSOR_INSTALL_CMAKEDIR}
  PATH_VARS PULSOR_BUNDLE_INSTALL_PATH)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PulsorConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PulsorConfig.cmake ${PROJECT_BINARY_DIR}/PulsorConfigVersion.cmake
        DESTINATION ${PULSOR_INSTALL_CMAKEDIR})
