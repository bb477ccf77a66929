# The umbrella target, the version header and the installed package:
# find_package(tarn_agents CONFIG) with targets tarn_agents::<name>, and a
# pkg-config file for builds without CMake.

include(CMakePackageConfigHelpers)

configure_file(${PROJECT_SOURCE_DIR}/cmake/version.hpp.in
               ${PROJECT_BINARY_DIR}/include/tarn_agents/version.hpp @ONLY)

get_property(tarn_exported GLOBAL PROPERTY TARN_EXPORTED_TARGETS)
set(tarn_libraries ${tarn_exported})
list(REMOVE_ITEM tarn_libraries tarn_agents_abi)

add_library(tarn_agents INTERFACE)
target_link_libraries(tarn_agents INTERFACE ${tarn_libraries})
set_target_properties(tarn_agents PROPERTIES EXPORT_NAME tarn_agents)
add_library(tarn_agents::tarn_agents ALIAS tarn_agents)

set(tarn_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tarn_agents)
install(TARGETS tarn_agents ${tarn_exported} EXPORT tarn_agents_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The public headers only: a folder's internals live in its detail/ folder,
# which no public header includes (scripts/check_layering.py), so the
# installed headers compile without them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/tarn_agents DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp"
        PATTERN "detail" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/include/tarn_agents/version.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarn_agents)
install(EXPORT tarn_agents_targets NAMESPACE tarn_agents:: FILE tarn_agentsTargets.cmake
        DESTINATION ${tarn_cmake_dir})
# The files only an install uses are made apart from the build folder's root,
# where find_package looks when it is pointed at the build folder.
set(tarn_install_files ${PROJECT_BINARY_DIR}/CMakeFiles/tarn_agents_install)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tarn_agentsConfig.cmake.in
  ${tarn_install_files}/tarn_agentsConfig.cmake INSTALL_DESTINATION ${tarn_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tarn_agentsConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${tarn_install_files}/tarn_agentsConfig.cmake ${PROJECT_BINARY_DIR}/tarn_agentsConfigVersion.cmake
        DESTINATION ${tarn_cmake_dir})

# The build folder is a package too: find_package(tarn_agents) pointed at it
# uses the libraries where they were built, with the headers of the sources.
export(EXPORT tarn_agents_targets NAMESPACE tarn_agents:: FILE ${PROJECT_BINARY_DIR}/tarn_agentsTargets.cmake)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tarn_agentsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tarn_agentsConfig.cmake INSTALL_DESTINATION ${PROJECT_BINARY_DIR}
  INSTALL_PREFIX ${PROJECT_BINARY_DIR})

# pkg-config: the libraries in one link group (static ones refer to each
# other); shared ones are found at run time where they were installed. The
# prefix is found from the file's own place, so the file is right for any
# `cmake --install --prefix` (and for an installed tree moved as a whole).
set(tarn_pc_libs "")
foreach(target ${tarn_libraries})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "SHARED_LIBRARY")
    string(APPEND tarn_pc_libs " -l${target}")
  endif()
endforeach()
set(tarn_pc_rpath "")
if(BUILD_SHARED_LIBS)
  set(tarn_pc_rpath " -Wl,-rpath,\${libdir}")
endif()
set(tarn_pc_cflags "-DBOOST_ASIO_NO_DEPRECATED -DBOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC -DBOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=16 -DBOOST_JSON_NO_LIB -DBOOST_URL_NO_LIB -DBOOST_CONTAINER_NO_LIB")
if(TARN_SANITIZE)
  string(APPEND tarn_pc_cflags " -DTARN_AGENTS_PLAIN_STEP_ALLOCATOR")
  set(tarn_pc_sanitize " -fsanitize=address,undefined")
endif()
set(tarn_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(tarn_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH tarn_pc_up /prefix/${tarn_pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" tarn_pc_up "${tarn_pc_up}")
  set(tarn_pc_prefix "\${pcfiledir}/${tarn_pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(tarn_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(tarn_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tarn_agents.pc.in ${tarn_install_files}/tarn_agents.pc @ONLY)
install(FILES ${tarn_install_files}/tarn_agents.pc DESTINATION ${tarn_pc_dir})
