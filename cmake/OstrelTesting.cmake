# A peer the tests need (a library or module found at configure time) is
# missing. With OSTREL_REQUIRE_PEERS set in the environment (CI, through
# scripts/test.sh) that stops the configure with the peer's name; otherwise
# the tests that need it are left out with a warning.
function(ostrel_missing_peer peer consequence)
  if(DEFINED ENV{OSTREL_REQUIRE_PEERS} AND NOT "$ENV{OSTREL_REQUIRE_PEERS}" STREQUAL "" AND NOT "$ENV{OSTREL_REQUIRE_PEERS}" STREQUAL "0")
    message(FATAL_ERROR "missing peer ${peer}: ${consequence} (OSTREL_REQUIRE_PEERS is set; scripts/install-deps.sh installs it)")
  endif()
  message(WARNING "missing peer ${peer}: ${consequence}")
endfunction()

# ostrel_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# A GoogleTest executable run through ctest. Tests run offscreen with a
# private preferences file and data folder so they never touch the user's.
function(ostrel_add_gtest name)
  cmake_parse_arguments(ARG "NO_DISCOVERY" "" "SOURCES;LIBS" ${ARGN})
  # A test whose files are still being written is left out of this build.
  foreach(src ${ARG_SOURCES})
    if(NOT IS_ABSOLUTE ${src} AND NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
      message(STATUS "Skipping test ${name}: ${src} is missing")
      return()
    endif()
  endforeach()
  # QtTest comes with the test support (see tests/support).
  list(REMOVE_ITEM ARG_LIBS Qt6::Test)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ostrel_test_support GTest::gtest GTest::gmock)
  # Test code needs no heavy optimisation; -O1 halves its compile time.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -O1)
  endif()
  if(TARGET ostrel_test_pch)
    target_precompile_headers(${name} REUSE_FROM ostrel_test_pch)
  endif()
  # The files of one test executable compile as one: each file on its own
  # loads the precompiled header and instantiates the same gtest and Qt
  # templates again, which doubled their compile time. A file whose helpers
  # clash with a sibling's is listed with SKIP_UNITY_BUILD_INCLUSION.
  if(OSTREL_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
    # Fixtures in anonymous namespaces look as if defined in a header to GCC
    # once their files are included into one source.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  # NO_DISCOVERY: the caller registers the executable's runs itself.
  if(ARG_NO_DISCOVERY)
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    # Only ends a hang: a loaded 2-core machine may take minutes where a
    # quiet one takes seconds.
    PROPERTIES TIMEOUT 900)
endfunction()
