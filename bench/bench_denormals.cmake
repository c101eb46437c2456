# bench_denormals: block cost during a long silence after loud music against
# the cost of music blocks, with the host's denormal flushing off and on.
# Links the unit statically to watch its delay lines decay.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_denormals.cpp)
  pulsor_benchmark(bench_denormals SOURCES bench_denormals.cpp
                   LIBS pulsor_bench_support Pulsor::unit Pulsor::host)
endif()
