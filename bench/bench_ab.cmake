# bench_ab: two builds of the bundle, given by path, run in turn in one
# process at the example configuration; prints the pair-by-pair time ratio.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_ab.cpp)
  add_executable(bench_ab bench_ab.cpp)
  target_link_libraries(bench_ab PRIVATE pulsor_bench_support Pulsor::host)
  pulsor_warnings(bench_ab)
endif()
