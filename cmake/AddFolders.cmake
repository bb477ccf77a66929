# Adds every folder below <root> that holds a CMakeLists.txt, so that a new
# layer or test folder is picked up without editing a shared list. Targets may
# name each other in any order: CMake resolves link names at generate time.
# A folder named "consumer" holds a project of its own, built against the
# installed package by a test, and is left out.
function(tarn_add_folders root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${root}/*/CMakeLists.txt)
  list(FILTER lists EXCLUDE REGEX "/consumer/")
  list(SORT lists)
  foreach(list_file ${lists})
    get_filename_component(dir ${list_file} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()
