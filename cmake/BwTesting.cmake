# Test helpers: every test binary is a GoogleTest executable discovered by CTest.
if(BW_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# bw_add_test(NAME name SOURCES ... LIBS ... LABELS unit|integration [TIMEOUT s])
function(bw_add_test)
  if(NOT BW_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main bw::warnings)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# bw_add_display_test(NAME name SOURCES ... LIBS ... LABELS gui|x11 [TIMEOUT s])
# Each test case runs in its own process on its own Xvfb display (and its own D-Bus session),
# so a grab or a window of one test never leaks into another.
function(bw_add_display_test)
  if(NOT BW_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 180)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main bw::warnings)
  # CTest runs the binary (discovery included) through the emulator, i.e. on its own display.
  set_target_properties(${T_NAME} PROPERTIES
    CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/with-display.sh)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} RUN_SERIAL TRUE
    DISCOVERY_TIMEOUT 60)
endfunction()
