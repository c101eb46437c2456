# bench_unit: one Pulsor instance at the example configuration through the
# host layer and the built bundle: real-time factor over a minute of the
# benchmarks' music, and the cost of one block by kind (no frame, ordinary
# frame, decision frame).
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_unit.cpp)
  if(NOT TARGET pulsor_bench_support)
    add_library(pulsor_bench_support STATIC music.cpp quiet_console.cpp)
    target_include_directories(pulsor_bench_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(pulsor_bench_support PUBLIC benchmark::benchmark)
    pulsor_warnings(pulsor_bench_support)
  endif()
  pulsor_benchmark(bench_unit SOURCES bench_unit.cpp LIBS pulsor_bench_support Pulsor::host)
  add_dependencies(bench_unit Pulsor)
endif()
