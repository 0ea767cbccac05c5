# The version is written once, in project() at the top of CMakeLists.txt. The code reads it from
# the generated "core/version.hpp"; the pages' package files must carry the same one
# (scripts/set-version.sh changes all of them).
configure_file(${CMAKE_SOURCE_DIR}/core/version.hpp.in ${CMAKE_BINARY_DIR}/generated/core/version.hpp @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)

# ROOT_PACKAGE: the version of the lock file's entry for the project itself (its key is "").
function(plasketon_check_web_version file)
  cmake_parse_arguments(ARG "ROOT_PACKAGE" "" "" ${ARGN})
  set(path "${CMAKE_SOURCE_DIR}/web/${file}")
  if(NOT EXISTS "${path}")
    return()
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
  file(READ "${path}" text)
  if(ARG_ROOT_PACKAGE)
    string(JSON found ERROR_VARIABLE json_error GET "${text}" packages "" version)
  else()
    string(JSON found ERROR_VARIABLE json_error GET "${text}" version)
  endif()
  if(json_error OR NOT found STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "web/${file} gives the version \"${found}\" but the project is ${PROJECT_VERSION}: "
      "run scripts/set-version.sh ${PROJECT_VERSION}")
  endif()
endfunction()
plasketon_check_web_version(package.json)
plasketon_check_web_version(package-lock.json)
plasketon_check_web_version(package-lock.json ROOT_PACKAGE)
