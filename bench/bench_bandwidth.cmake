# bench_bandwidth: one core's streaming read and write bandwidth to memory,
# the bound the largest bank's row is compared with.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_bandwidth.cpp)
  pulsor_benchmark(bench_bandwidth SOURCES bench_bandwidth.cpp)
  # The sums run in eight independent registers: let the compiler vectorise
  # them (the order of each register's sum does not matter here).
  target_compile_options(bench_bandwidth PRIVATE -O3)
endif()
