# bench_unit: one Pulsor instance at the example configuration through the
# host layer and the built bundle: real-time factor over a minute of the
# benchmarks' music, and the cost of one block by kind (no frame, ordinary
# frame, decision frame).
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_unit.cpp)
  pulsor_benchmark(bench_unit SOURCES bench_unit.cpp LIBS pulsor_bench_support Pulsor::host)
  add_dependencies(bench_unit Pulsor)
endif()
