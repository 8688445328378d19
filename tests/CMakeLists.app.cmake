# Tests of the GUI program. Included by tests/CMakeLists.txt when the app is built.
#   test_app_unit  catalogue parsing, number fields, size texts, font file, comparators (no display)
#   test_app_gui   the real windows and dialogs in-process (needs an X display)
#   test_app_e2e   the real mox binary started as a process (needs an X display)
# The two display tests run under xvfb-run when no DISPLAY is set.

file(GLOB _app_unit_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/unit/*.cpp)
file(GLOB _app_gui_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/gui/*.cpp)
file(GLOB _app_e2e_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/e2e/*.cpp)
file(GLOB _app_support_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/support/*.cpp)

if(NOT _app_support_src OR NOT _app_unit_src OR NOT _app_gui_src OR NOT _app_e2e_src)
  return()
endif()

add_library(mox_app_test_support STATIC ${_app_support_src})
target_link_libraries(mox_app_test_support PUBLIC mox_app mox_test_common GTest::gtest)
target_include_directories(mox_app_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/app/support)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tmp/app)
target_compile_definitions(mox_app_test_support PUBLIC
  MOX_FIXTURES_DIR="${MOX_FIXTURES_DIR}"
  MOX_TEST_TMP_DIR="${CMAKE_CURRENT_BINARY_DIR}/tmp/app"
  MOX_TEST_DATA_DIR="${MOX_TEST_DATA_DIR}"
  MOX_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples"
  MOX_APP_CATALOGUE="${CMAKE_SOURCE_DIR}/app/moxmsg.txt")

add_executable(test_app_unit ${_app_unit_src})
target_link_libraries(test_app_unit PRIVATE mox_app_test_support GTest::gtest_main)
add_test(NAME test_app_unit COMMAND test_app_unit)
set_tests_properties(test_app_unit PROPERTIES TIMEOUT 120 ENVIRONMENT "TZ=UTC")

set(_app_display_wrapper ${CMAKE_CURRENT_SOURCE_DIR}/app/with_display.sh)

add_executable(test_app_gui ${_app_gui_src})
target_link_libraries(test_app_gui PRIVATE mox_app_test_support GTest::gtest_main)
add_test(NAME test_app_gui COMMAND ${_app_display_wrapper} $<TARGET_FILE:test_app_gui>)
set_tests_properties(test_app_gui PROPERTIES TIMEOUT 300 ENVIRONMENT "TZ=UTC")

find_package(X11 REQUIRED)
add_executable(test_app_e2e ${_app_e2e_src})
target_link_libraries(test_app_e2e PRIVATE mox_app_test_support GTest::gtest_main X11::X11)
target_compile_definitions(test_app_e2e PRIVATE
  MOX_BINARY="$<TARGET_FILE:mox>"
  MOX_BINARY_CATALOGUE="$<TARGET_FILE_DIR:mox>/moxmsg.txt"
  MOX_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
add_dependencies(test_app_e2e mox)
add_test(NAME test_app_e2e COMMAND ${_app_display_wrapper} --private $<TARGET_FILE:test_app_e2e>)
set_tests_properties(test_app_e2e PROPERTIES TIMEOUT 300 ENVIRONMENT "TZ=UTC")
