# Each subsystem folder under src/ is one static library named corvane_<folder>,
# built from every .cpp in it; tests/<folder>/ gets one test binary per folder.
#
# Layering: a module sees the headers of its own folder and of the modules it
# links (theirs in turn, since links are PUBLIC), never the rest of src/. So
# "#include "auth/store.h"" in protocol/ does not compile: declare the
# dependency, or move the code.

# Publishes src/<folder> as the include root of target: a directory of the
# build tree that holds only <folder> (a symbolic link to the sources), so
# "#include "<folder>/x.h"" resolves for target and everything linking it.
# <folder> may be nested (platform/os), leaving its parent folder unpublished.
function(corvane_publish_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  set(link ${root}/${folder})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${link} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# EXCLUDE names sources of the folder that this build leaves out (those of
# another system).
function(corvane_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS;EXCLUDE" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${M_DIR}/*.cpp ${M_DIR}/*.c)
  foreach(x IN LISTS M_EXCLUDE)
    list(REMOVE_ITEM srcs ${M_DIR}/${x})
  endforeach()
  if(srcs)
    add_library(corvane_${name} STATIC ${srcs})
    target_link_libraries(corvane_${name} PUBLIC ${M_DEPS})
  else()
    add_library(corvane_${name} INTERFACE)
    target_link_libraries(corvane_${name} INTERFACE ${M_DEPS})
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${M_DIR})
  corvane_publish_headers(corvane_${name} ${folder})
endfunction()

# A test binary sees tests/ (fakes, fixtures) and, through DEPS, the headers
# of the modules it links. EXCLUDE names sources of the folder that are not
# part of the test binary (helper programs built on their own).
function(corvane_test_folder name)
  cmake_parse_arguments(T "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  foreach(x IN LISTS T_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${name}/${x})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  corvane_test_program(NAME ${name} SOURCES ${srcs} LIBS ${T_DEPS})
endfunction()

# One CTest case per test, or under an emulator (the Windows build runs its
# programs under Wine, where each start costs a second) one per program.
function(corvane_register_tests target)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target} PROPERTIES TIMEOUT 300)
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# A test program of explicit sources (corvane_test_folder builds on it):
#   corvane_test_program(NAME input_win SOURCES a_test.cpp b_test.cpp LIBS corvane_platform)
# It sees tests/ like the folder tests, links GoogleTest/GoogleMock's main,
# and (in the Windows build) runs under Wine as one CTest case named test_<NAME>.
function(corvane_test_program)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(test_${T_NAME} ${T_SOURCES})
  target_include_directories(test_${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${T_NAME} PRIVATE
    CORVANE_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    CORVANE_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  corvane_register_tests(test_${T_NAME})
endfunction()

# A CTest case that a source holding only `#include "<header>"` compiles with
# the include paths that linking <module> gives, or with FORBIDDEN that the
# header is not found there. The cases build in this build tree, one at a time.
function(corvane_layering_case name module header)
  cmake_parse_arguments(L "FORBIDDEN" "" "" ${ARGN})
  set(src ${CMAKE_CURRENT_BINARY_DIR}/layering/${name}.cpp)
  file(WRITE ${src} "#include \"${header}\"\n")
  add_library(layering_${name} OBJECT EXCLUDE_FROM_ALL ${src})
  target_link_libraries(layering_${name} PRIVATE ${module})
  add_test(NAME layering.${name}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target layering_${name})
  set_tests_properties(layering.${name} PROPERTIES RESOURCE_LOCK corvane_build_tree)
  if(L_FORBIDDEN)
    # The failure must be the missing header, not any other error.
    set_tests_properties(layering.${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${header}(: No such file|' file not found)")
  endif()
endfunction()
