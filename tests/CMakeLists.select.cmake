# The disk and snapshot selection dialogs in-process (needs an X display; runs
# under xvfb-run when no DISPLAY is set). Included by tests/CMakeLists.txt when
# the app is built; uses the GUI tests' support library.
file(GLOB _select_gui_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/select_gui/*.cpp)
if(NOT _select_gui_src OR NOT TARGET mox_app_test_support)
  return()
endif()

add_executable(test_select_gui ${_select_gui_src})
target_link_libraries(test_select_gui PRIVATE mox_app_test_support GTest::gtest_main)
target_include_directories(test_select_gui PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/app/gui)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tmp/test_select_gui)
target_compile_definitions(test_select_gui PRIVATE
  SELECT_TEST_TMP_DIR="${CMAKE_CURRENT_BINARY_DIR}/tmp/test_select_gui")
add_test(NAME test_select_gui COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/with_display.sh $<TARGET_FILE:test_select_gui>)
set_tests_properties(test_select_gui PROPERTIES TIMEOUT 300 ENVIRONMENT "TZ=UTC")
