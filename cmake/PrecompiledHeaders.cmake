# Precompiled headers: the headers nearly every translation unit reads
# (Asio's coroutine support, Boost.JSON, aio's awaitables and generators, the
# chat model, A2A card and HTTP client headers of the programs, GoogleTest)
# are parsed once a build into a precompiled header, which each unit then
# loads instead of parsing them again. Reading them was about half of an
# example program's compile time and some 10 s of each test folder's.
#
# A header of a set is compiled into every unit of its kind: it must define
# nothing that refers to another library (no inline variable with a dynamic
# initializer; `nm -u` of the owner's object shows such references). The
# libraries' set is read by the lowest layer too: beside Boost and the
# standard library it holds only platform/common's headers and aio's
# templates and declarations.
#
# A precompiled header is used only by a unit compiled with the flags it was
# built with: the same sanitizer and -f options, the same -fPIC (GCC refuses
# a PIC header in a non-PIC unit), the same definitions of every macro it
# reads (_REENTRANT from -pthread, BOOST_JSON_NO_LIB...). So there are three,
# each built by a target of its own from the options every user shares:
#   tarn_pch_library  the libraries (PIC when they are shared), only
#                     Boost, the standard library, platform/common and aio
#   tarn_pch_program  the example programs, the fakes and the test helpers
#   tarn_pch_test     the GoogleTest executables (with GoogleTest)
# and every other target reuses one (REUSE_FROM). A unit whose flags differ
# gets GCC's -Winvalid-pch warning, an error under TARN_WERROR, rather than a
# silently slower build.
#
# With ccache, the compiler cache needs `sloppiness=pch_defines,time_macros`
# (scripts/test.sh sets it); clang's headers are built without timestamps.
option(TARN_PRECOMPILE_HEADERS "Precompile the headers nearly every unit reads" ${PROJECT_IS_TOP_LEVEL})

# What every library unit reads.
set(TARN_PCH_LIBRARY_HEADERS
  <boost/json/value.hpp>
  <boost/asio/any_io_executor.hpp>
  <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp>
  [["tarn_agents/platform/common/errors.hpp"]]
  [["tarn_agents/platform/common/py_json.hpp"]]
  [["tarn_agents/platform/aio/awaitable.hpp"]]
  [["tarn_agents/platform/aio/cancellation.hpp"]]
  [["tarn_agents/platform/aio/generator.hpp"]]
  <functional> <map> <memory> <optional> <string> <string_view> <utility> <variant> <vector>)
# What a program (an example, a fake service) reads besides: a chat model,
# the A2A card and the HTTP client, the loop that runs them, and the whole of
# Boost.JSON (parsing, serialising, conversions). Not the agent headers: they
# define context variables (inline variables with a dynamic initializer),
# which every unit reading them defines again, so a program that links no
# agent library would need one to link.
set(TARN_PCH_PROGRAM_HEADERS ${TARN_PCH_LIBRARY_HEADERS}
  <boost/json.hpp>
  <boost/asio/io_context.hpp>
  [["tarn_agents/platform/aio/run.hpp"]]
  [["tarn_agents/platform/a2a/agent_card.hpp"]]
  [["tarn_agents/platform/chat/base_chat_model.hpp"]]
  [["tarn_agents/platform/chat/chat_openai.hpp"]]
  [["tarn_agents/platform/net/client.hpp"]]
  <iostream>)
# What a test folder reads besides the library's floor.
set(TARN_PCH_TEST_HEADERS ${TARN_PCH_LIBRARY_HEADERS}
  <boost/asio/io_context.hpp>
  [["tarn_agents/platform/aio/run.hpp"]]
  <gtest/gtest.h>)

# tarn_pch_owner(<name> <headers>...): an object library compiling nothing
# but the precompiled header, with the flags of this project's own units (the
# warning and sanitizer options, the definitions and include folders every
# user of platform_common gets).
function(tarn_pch_owner name)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_owner.cpp)
  target_compile_options(${name} PRIVATE $<TARGET_PROPERTY:tarn_agents_options,INTERFACE_COMPILE_OPTIONS>
                                         $<TARGET_PROPERTY:tarn_agents_platform_common,INTERFACE_COMPILE_OPTIONS>)
  target_compile_definitions(${name} PRIVATE
    $<TARGET_PROPERTY:tarn_agents_platform_common,INTERFACE_COMPILE_DEFINITIONS>)
  target_include_directories(${name} PRIVATE
    $<TARGET_PROPERTY:tarn_agents_platform_common,INTERFACE_INCLUDE_DIRECTORIES>)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # A header built without its inputs' times can come from the compiler cache.
    target_compile_options(${name} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  target_precompile_headers(${name} PRIVATE ${ARGN})
endfunction()

# tarn_precompiled(<target> library|program|test): <target> reuses that
# precompiled header.
function(tarn_precompiled target kind)
  if(NOT TARN_PRECOMPILE_HEADERS)
    return()
  endif()
  if(kind STREQUAL "library")
    # The libraries' header is PIC in a shared build; a static library of a
    # shared build (a fake service, the test helpers) is compiled as a
    # program is.
    get_target_property(type ${target} TYPE)
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    if(BUILD_SHARED_LIBS AND NOT type STREQUAL "SHARED_LIBRARY" AND NOT pic)
      set(kind program)
    endif()
  endif()
  # Each is made with its first user, so that a build makes only those it uses.
  if(NOT TARGET tarn_pch_${kind})
    string(TOUPPER ${kind} list)
    tarn_pch_owner(tarn_pch_${kind} ${TARN_PCH_${list}_HEADERS})
    if(kind STREQUAL "library" AND BUILD_SHARED_LIBS)
      set_target_properties(tarn_pch_library PROPERTIES POSITION_INDEPENDENT_CODE ON)
    elseif(kind STREQUAL "test")
      target_compile_options(tarn_pch_test PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
      target_link_libraries(tarn_pch_test PRIVATE GTest::gtest GTest::gmock)
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM tarn_pch_${kind})
  set_property(GLOBAL APPEND PROPERTY TARN_PRECOMPILED_TARGETS ${target})
endfunction()

# tarn_precompile_the_rest(<folder>...): the executables and libraries of
# these folders and those below them (the examples, the fakes, the test
# helpers, the benchmarks) that are built with this project's options, read
# its headers (they link one of its libraries, or a target that does) and
# reuse no precompiled header yet reuse the program one (a PIC library the
# library one).
function(tarn_precompile_the_rest)
  if(NOT TARN_PRECOMPILE_HEADERS)
    return()
  endif()
  get_property(readers GLOBAL PROPERTY TARN_PRECOMPILED_TARGETS)
  set(candidates "")
  set(folders ${ARGN})
  while(folders)
    list(POP_FRONT folders dir)
    get_property(subfolders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(libraries ${target} LINK_LIBRARIES)
      if(NOT target IN_LIST readers AND type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY)$"
         AND "tarn_agents_options" IN_LIST libraries)
        list(APPEND candidates ${target})
      endif()
    endforeach()
  endwhile()
  # A target that links only the options (a benchmark's helpers) has neither
  # the include folders nor the definitions the headers need.
  set(found TRUE)
  while(found)
    set(found FALSE)
    foreach(target ${candidates})
      get_target_property(libraries ${target} LINK_LIBRARIES)
      foreach(library ${libraries})
        if(library MATCHES "^tarn_agents::" OR library IN_LIST readers)
          get_target_property(type ${target} TYPE)
          if(type STREQUAL "EXECUTABLE")
            tarn_precompiled(${target} program)
          else()
            tarn_precompiled(${target} library)
          endif()
          list(APPEND readers ${target})
          list(REMOVE_ITEM candidates ${target})
          set(found TRUE)
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()
