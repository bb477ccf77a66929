# One library target per source folder; the folder's .cpp files are globbed so
# that adding a file needs no CMake edit. The DEPS list is the layering.
#
# Names: a library folder src/tarn_agents/<path> is the target
# tarn_agents_<path with "/" as "_">, used through its alias
# tarn_agents::<path with "/" as "_"> (the name it is exported under).

include(GNUInstallDirs)

# Unity builds: the .cpp files of a folder's target are compiled together, a
# batch of them per translation unit, so that the headers every file reads
# (Asio's coroutine support and Boost.JSON, most of each file's compile time)
# are read and instantiated once a batch instead of once a file. The files of
# cmake/UnitySeparate.cmake, whose file-local names clash with another's in
# their folder, are built on their own.
option(TARN_UNITY_BUILD "Compile each library's and test folder's sources in batches (unity build)" ON)
set(TARN_UNITY_BATCH_SIZE 0 CACHE STRING
    "Source files of a target per unity translation unit (0: the whole target in one)")
include(${CMAKE_CURRENT_LIST_DIR}/UnitySeparate.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/PrecompiledHeaders.cmake)

function(tarn_unity target)
  if(NOT TARN_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TARN_UNITY_BATCH_SIZE})
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${source})
    if(path IN_LIST TARN_UNITY_SEPARATE)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Warnings and sanitizers for this project's own code only: a library's own
# private flags (tarn_library), linked PRIVATE by tests and programs, never
# exported, so they never reach an application's sources.
add_library(tarn_agents_options INTERFACE)
target_compile_options(tarn_agents_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
# -pthread for every unit alike (only those reading RE2's flags had it): it
# defines _REENTRANT, which the standard and Boost headers read, so a unit
# without it could not use a precompiled header built with it
# (cmake/PrecompiledHeaders.cmake).
target_compile_options(tarn_agents_options INTERFACE -pthread)
if(TARN_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a unity build each .cpp is an included file to GCC, which then warns
  # of every coroutine frame (a class of that file) holding a type of the
  # file's anonymous namespace.
  target_compile_options(tarn_agents_options INTERFACE -Wno-subobject-linkage)
endif()
if(TARN_WERROR)
  target_compile_options(tarn_agents_options INTERFACE -Werror)
endif()
if(TARN_SANITIZE)
  target_compile_options(tarn_agents_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tarn_agents_options INTERFACE -fsanitize=address,undefined)
  # Sanitized executables carry millions of relative relocations for the
  # sanitizers' static data; packing them cuts each executable by about 30%.
  # mold 1.10 (Debian 12) packs them without the version tag glibc's loader
  # asks for, so its executables keep them unpacked.
  if(NOT TARN_LINK_WITH_MOLD)
    target_link_options(tarn_agents_options INTERFACE -Wl,-z,pack-relative-relocs)
  endif()
endif()

if(TARN_SANITIZE_THREAD)
  target_compile_options(tarn_agents_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tarn_agents_options INTERFACE -fsanitize=thread)
endif()

# What every user of the libraries must share with them: C++20 (the headers
# use coroutines and concepts; an application that sets no standard of its
# own gets it from the package), definitions that change which Asio
# declarations exist and how it allocates (each thread keeps up to 16 freed
# coroutine frames for reuse, not 2: an agent step frees more than two at a
# time, and a miss is a trip through malloc), and for a sanitized build the
# plain allocator of graph states (the layout of a state depends on it) and
# the sanitizer runtime the libraries need at link time.
add_library(tarn_agents_abi INTERFACE)
target_compile_features(tarn_agents_abi INTERFACE cxx_std_20)
target_compile_definitions(tarn_agents_abi INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC
  BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=16)
if(TARN_SANITIZE)
  target_compile_definitions(tarn_agents_abi INTERFACE TARN_AGENTS_PLAIN_STEP_ALLOCATOR)
  target_link_options(tarn_agents_abi INTERFACE -fsanitize=address,undefined)
endif()
if(TARN_SANITIZE_THREAD)
  target_link_options(tarn_agents_abi INTERFACE -fsanitize=thread)
endif()
set_target_properties(tarn_agents_abi PROPERTIES EXPORT_NAME abi)
add_library(tarn_agents::abi ALIAS tarn_agents_abi)
set_property(GLOBAL APPEND PROPERTY TARN_EXPORTED_TARGETS tarn_agents_abi)

# tarn_library(<name> [PARTS <subfolders>...] [DEPS <targets>...])
# Builds lib<name> from the .cpp files of the current folder (not subfolders)
# and of the PARTS, subfolders that show how the folder's files divide (the
# server's and the client's of net/) without being targets of their own:
# static by default, shared with BUILD_SHARED_LIBS (the sanitized test build,
# where every executable would otherwise carry its own copy of the libraries
# and of the sanitizers' data for them).
# A name starting with "tarn_agents_" is part of the installed package.
function(tarn_library name)
  cmake_parse_arguments(ARG "" "" "PARTS;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(part ${ARG_PARTS})
    file(GLOB part_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${part}/*.cpp)
    list(APPEND sources ${part_sources})
  endforeach()
  if(sources)
    add_library(${name} ${sources})
    tarn_unity(${name})
    tarn_precompiled(${name} library)
    set(scope PUBLIC)
    # The warning and sanitizer flags, as the library's own: linked, the
    # options target would be in a static library's link interface, and so
    # in the package the build folder exports.
    target_compile_options(${name} PRIVATE $<TARGET_PROPERTY:tarn_agents_options,INTERFACE_COMPILE_OPTIONS>)
    target_link_options(${name} PRIVATE $<TARGET_PROPERTY:tarn_agents_options,INTERFACE_LINK_OPTIONS>)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope}
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} ${scope} tarn_agents_abi ${ARG_DEPS})
  if(NOT PROJECT_IS_TOP_LEVEL)
    # Our headers are system headers to an application that adds the project
    # as a subdirectory: its warning flags do not apply to them.
    set_target_properties(${name} PROPERTIES SYSTEM ON)
  endif()
  if(name MATCHES "^tarn_agents_(.+)$")
    set(export_name ${CMAKE_MATCH_1})
    set_target_properties(${name} PROPERTIES EXPORT_NAME ${export_name})
    add_library(tarn_agents::${export_name} ALIAS ${name})
    set_property(GLOBAL APPEND PROPERTY TARN_EXPORTED_TARGETS ${name})
  endif()
endfunction()

# tarn_test(<name> [DEPS <targets>...])
# One GoogleTest executable from the .cpp files of the current test folder.
function(tarn_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  tarn_unity(${name})
  tarn_precompiled(${name} test)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # __FILE__ relative to the checkout (GoogleTest's macros expand it in every
  # test): with the checkout's path in it, no test object of one clone would
  # be found in the compiler cache another clone filled.
  target_compile_options(${name} PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  target_link_libraries(${name} PRIVATE tarn_agents_options tarn_test_support ${ARG_DEPS} GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600
    ENVIRONMENT "TARN_SOURCE_DIR=${PROJECT_SOURCE_DIR};TARN_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
