# Shared build helpers: warnings, test registration and subdirectory discovery.

set(ADDONS_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)

# Applies the project's warning set to a target.
function(addons_warnings target)
  target_compile_options(${target} PRIVATE ${ADDONS_WARNINGS})
endfunction()

# Adds every direct subdirectory of the current source directory that has a CMakeLists.
# Lets each deliverable or host directory join without editing its parent.
function(addons_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# addons_test(NAME name SOURCES ... [LIBS ...] [INCLUDES ...] [DEFINES ...] [ENV ...] [LABELS ...])
# One GoogleTest program; each TEST becomes its own ctest case.
function(addons_test)
  if(NOT ADDONS_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;INCLUDES;DEFINES;ENV;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  addons_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gtest_main testkit ${T_LIBS})
  target_include_directories(${T_NAME} PRIVATE ${T_INCLUDES})
  target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINES}
    ADDONS_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ADDONS_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  # ENV and LABELS are lists, which gtest_discover_tests' PROPERTIES would split into separate
  # words; they are set instead by a file that ctest reads after the discovered tests are added.
  if(T_ENV OR T_LABELS)
    set(props "")
    if(T_ENV)
      string(APPEND props " ENVIRONMENT [==[${T_ENV}]==]")
    endif()
    if(T_LABELS)
      string(APPEND props " LABELS [==[${T_LABELS}]==]")
    endif()
    set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
    file(WRITE ${props_file}
      "if(DEFINED ${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES${props})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
  endif()
endfunction()
