# Runs of the built program itself. They launch the executable, so they
# depend on it; the demo run waits in real time for the first copies and is
# labelled "slow". They stop the program with POSIX signals.
if(NOT UNIX)
  return()
endif()
foreach(name process_test process_data_files_test demo_process_test)
  add_executable(app_${name} ${CMAKE_CURRENT_SOURCE_DIR}/app/${name}.cpp)
  target_include_directories(app_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(app_${name} PRIVATE Qt6::Core GTest::gtest)
  target_compile_definitions(app_${name} PRIVATE
    NOLU_EXE="$<TARGET_FILE:nolu_raze_dive_tool>")
  add_dependencies(app_${name} nolu_raze_dive_tool)
endforeach()
# They start the widget program: labelled "gui" like the widget tests (the
# demo run, the only "slow" one, is counted with them).
gtest_discover_tests(app_process_test
  DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "${NOLU_TEST_ENV}" TIMEOUT 120 LABELS gui)
gtest_discover_tests(app_process_data_files_test
  DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "${NOLU_TEST_ENV}" TIMEOUT 120 LABELS gui)
gtest_discover_tests(app_demo_process_test
  DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "${NOLU_TEST_ENV}" TIMEOUT 180 LABELS slow)
