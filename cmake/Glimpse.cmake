# Shared build rules: warnings, sanitizers, and one rule per component folder.

add_library(glimpse_build_flags INTERFACE)
target_compile_options(glimpse_build_flags INTERFACE -Wall -Wextra
  -Wno-missing-field-initializers  # designated initializers leave the rest defaulted on purpose
  $<$<BOOL:${GLIMPSE_WERROR}>:-Werror>)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Checks the locking contracts written on members and functions (core/thread_annotations.h).
  target_compile_options(glimpse_build_flags INTERFACE -Wthread-safety -Werror=thread-safety)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 reports false -Wrestrict overlaps inside libstdc++'s inlined string code at -O3
  # (GCC bug 105651); the warning is not actionable in our code.
  target_compile_options(glimpse_build_flags INTERFACE -Wno-restrict)
endif()
if(GLIMPSE_SANITIZE)
  target_compile_options(glimpse_build_flags INTERFACE -fsanitize=${GLIMPSE_SANITIZE}
    -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(glimpse_build_flags INTERFACE -fsanitize=${GLIMPSE_SANITIZE})
endif()

include(GoogleTest)

# glimpse_component(<name> [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# Builds every .cpp of the calling folder except *_test.cpp into the static library <name>,
# and every *_test.cpp into the unit test binary <name>_tests (ctest label "unit"). A folder
# owns its source list this way, so adding a file needs no edit of any build file.
function(glimpse_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${GLIMPSE_SOURCE_ROOT})
    target_link_libraries(${name} PUBLIC glimpse_build_flags ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${GLIMPSE_SOURCE_ROOT})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} glimpse_build_flags
      GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit
      TEST_PREFIX "${name}.")
  endif()
endfunction()

# glimpse_node_tests(<label> <timeout> <environment modifications>): one ctest per
# test/*.test.js of the calling folder, named <label>.<file>, each run by `node --test` there.
function(glimpse_node_tests label timeout environment)
  file(GLOB test_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.test.js)
  foreach(test_file ${test_files})
    get_filename_component(test_name ${test_file} NAME_WE)
    add_test(NAME ${label}.${test_name} COMMAND ${NODE_EXECUTABLE} --test ${test_file}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${label}.${test_name} PROPERTIES LABELS ${label} TIMEOUT ${timeout}
      ENVIRONMENT_MODIFICATION "${environment}")
  endforeach()
endfunction()
