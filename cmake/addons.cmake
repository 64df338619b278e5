# Shared build helpers: warnings, test registration and subdirectory discovery.

set(ADDONS_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)

# Applies the project's warning set to a target.
function(addons_warnings target)
  target_compile_options(${target} PRIVATE ${ADDONS_WARNINGS})
endfunction()

# Keeps the standard library's vague-linkage symbols (inline variables such as
# std::ranges::iter_move, template statics of std::to_string) out of a C++ library's dynamic
# symbol table, where they would otherwise be exported beside the names its host looks up.
function(addons_keep_std_inside target)
  target_link_options(${target} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/std-inside.map)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/std-inside.map)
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
  # The fuzz build builds and runs only the fuzz targets; the test programs stay declared so
  # that what refers to them still resolves.
  if(ADDONS_FUZZ)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gtest_main testkit ${T_LIBS})
  target_include_directories(${T_NAME} PRIVATE ${T_INCLUDES})
  # ADDONS_EMULATOR: the words that start a program built for the target ("" natively), for
  # a test that runs a program it compiled itself (built targets: addons_target_program).
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINES}
    ADDONS_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ADDONS_BINARY_DIR="${CMAKE_BINARY_DIR}"
    ADDONS_EMULATOR="${emulator}")
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  # ENV and LABELS are lists, which gtest_discover_tests' PROPERTIES would split into separate
  # words; they are set instead by a file that ctest reads after the discovered tests are added.
  # Under emulation the same file leaves out the tests of cmake/emulation-excluded.cmake.
  if(T_ENV OR T_LABELS OR CMAKE_CROSSCOMPILING)
    set(props "")
    if(T_ENV)
      string(APPEND props " ENVIRONMENT [==[${T_ENV}]==]")
    endif()
    if(T_LABELS)
      string(APPEND props " LABELS [==[${T_LABELS}]==]")
    endif()
    set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
    set(script "")
    if(props)
      string(APPEND script
        "if(DEFINED ${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES${props})\nendif()\n")
    endif()
    if(CMAKE_CROSSCOMPILING)
      string(APPEND script
        "include([==[${PROJECT_SOURCE_DIR}/cmake/emulation-excluded.cmake]==])\n"
        "addons_exclude_under_emulation(\${${T_NAME}_TESTS})\n")
    endif()
    file(WRITE ${props_file} "${script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
  endif()
endfunction()

# addons_target_program(<target> <variable>)
# Sets <variable> to a path that a test can start <target>, a program of this build, by (with
# fork and exec, system or popen). In a cross build that is a script running the program
# through the emulator (CMAKE_CROSSCOMPILING_EMULATOR), as the kernel cannot run it directly.
function(addons_target_program target variable)
  if(NOT CMAKE_CROSSCOMPILING)
    set(${variable} $<TARGET_FILE:${target}> PARENT_SCOPE)
    return()
  endif()
  set(runner ${CMAKE_BINARY_DIR}/emulated/${target})
  set(words "")
  foreach(word ${CMAKE_CROSSCOMPILING_EMULATOR})
    string(APPEND words "'${word}' ")
  endforeach()
  file(GENERATE OUTPUT ${runner}
    CONTENT "#!/bin/sh\nexec ${words}'$<TARGET_FILE:${target}>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(${variable} ${runner} PARENT_SCOPE)
endfunction()

# addons_fuzz(NAME fuzz_x SOURCES ... CORPUS dir [DICT file] [LIBS ...] [INCLUDES ...]
#             [DEFINES ...] [LABELS ...])
# One fuzz target (a file defining LLVMFuzzerTestOneInput). In the ordinary builds it becomes
# fuzz_x_replay, run as a test over its corpus with deterministic mutations; in the fuzz build
# (ADDONS_FUZZ, clang, the whole tree instrumented) it becomes the libFuzzer program fuzz_x,
# whose test fuzz_x_run replays every committed input once, and which scripts/fuzz runs to
# explore. Exploration never runs as a test: a test's verdict must not depend on a seed or on
# how fast the machine is.
function(addons_fuzz)
  if(NOT ADDONS_TESTS)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;CORPUS;DICT" "SOURCES;LIBS;INCLUDES;DEFINES;LABELS" ${ARGN})
  # The labels check does not run in the fuzz build: a target without its deliverable's label
  # is refused here instead.
  if(NOT F_LABELS)
    message(FATAL_ERROR "addons_fuzz(${F_NAME}): LABELS must name the deliverable")
  endif()
  set(labels fuzz ${F_LABELS})
  if(NOT IS_ABSOLUTE "${F_CORPUS}")
    set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS})
  endif()
  if(F_DICT AND NOT IS_ABSOLUTE "${F_DICT}")
    set(F_DICT ${CMAKE_CURRENT_SOURCE_DIR}/${F_DICT})
  endif()
  if(ADDONS_FUZZ)
    set(exe ${F_NAME})
    add_executable(${exe} ${F_SOURCES})
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  else()
    set(exe ${F_NAME}_replay)
    add_executable(${exe} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/testkit/fuzz_replay.cpp)
  endif()
  addons_warnings(${exe})
  target_link_libraries(${exe} PRIVATE testkit ${F_LIBS})
  target_include_directories(${exe} PRIVATE ${F_INCLUDES})
  target_compile_definitions(${exe} PRIVATE ${F_DEFINES}
    ADDONS_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ADDONS_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(ADDONS_FUZZ)
    # What scripts/fuzz needs to explore with the target: its program, corpus, dictionary and
    # sanitizer settings.
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets/${F_NAME}
      CONTENT "program=$<TARGET_FILE:${exe}>\ncorpus=${F_CORPUS}\ndict=${F_DICT}\nworkdir=${CMAKE_CURRENT_BINARY_DIR}\nasan=${ADDONS_FUZZ_ASAN_OPTIONS}\nubsan=${ADDONS_FUZZ_UBSAN_OPTIONS}\n")
    add_test(NAME ${F_NAME}_run
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/fuzz-replay.sh $<TARGET_FILE:${exe}> ${F_CORPUS}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${F_NAME}_run PROPERTIES LABELS "${labels}" SKIP_REGULAR_EXPRESSION "running nothing"
      ENVIRONMENT "ASAN_OPTIONS=${ADDONS_FUZZ_ASAN_OPTIONS};UBSAN_OPTIONS=${ADDONS_FUZZ_UBSAN_OPTIONS}")
  else()
    add_test(NAME ${exe} COMMAND ${exe} ${F_CORPUS} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # A target that cannot have what it needs (root, for private namespaces) says it is
    # "running nothing" and the test counts as skipped.
    set_tests_properties(${exe} PROPERTIES LABELS "${labels}" SKIP_REGULAR_EXPRESSION "running nothing")
    if(CMAKE_CROSSCOMPILING)
      include(${PROJECT_SOURCE_DIR}/cmake/emulation-excluded.cmake)
      addons_exclude_under_emulation(${exe})
    endif()
  endif()
endfunction()
