# The extraction progress dialog's tests (they open windows: ctest runs under
# xvfb-run) and the extraction benchmark's driver.
mox_add_test_area(test_app_extract app_extract mox_app)

add_executable(extract_bench_driver ${CMAKE_SOURCE_DIR}/bench/extract_bench_driver.cpp)
target_link_libraries(extract_bench_driver PRIVATE mox_app)
