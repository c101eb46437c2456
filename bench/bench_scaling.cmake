# bench_scaling: the cost of an ordinary and of a decision frame over bands x
# resonators x frame size, with the bank's size beside each row. Links the
# unit library statically to call the frame analysis directly.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_scaling.cpp)
  pulsor_benchmark(bench_scaling SOURCES bench_scaling.cpp
                   LIBS pulsor_bench_support Pulsor::unit Pulsor::host)
endif()

# bench_fast_paths: each fast path against the plain code it replaces, on the
# same bank in the same run.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_fast_paths.cpp)
  pulsor_benchmark(bench_fast_paths SOURCES bench_fast_paths.cpp
                   LIBS pulsor_bench_support Pulsor::unit Pulsor::host)
endif()
