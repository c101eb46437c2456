# The command-level benchmark's helpers (bench/tool_cpu.py times whole
# processes on one file): bench_write_music writes the benchmarks' music as a
# WAV file, bench_qm_beats runs QM DSP's beat pipeline on a file,
# bench_unit_on_file times the unit alone on a file's audio. libsndfile and
# QM DSP are dependencies of these programs only.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/write_music.cpp AND TARGET pulsor_bench_peers)
  pkg_check_modules(BENCH_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  add_executable(bench_write_music write_music.cpp)
  target_link_libraries(bench_write_music PRIVATE pulsor_bench_support PkgConfig::BENCH_SNDFILE)
  pulsor_warnings(bench_write_music)
  add_executable(bench_qm_beats qm_beats.cpp)
  target_link_libraries(bench_qm_beats PRIVATE pulsor_bench_peers PkgConfig::BENCH_SNDFILE)
  pulsor_warnings(bench_qm_beats)
  add_executable(bench_unit_on_file unit_on_file.cpp)
  target_link_libraries(bench_unit_on_file PRIVATE Pulsor::host PkgConfig::BENCH_SNDFILE)
  pulsor_warnings(bench_unit_on_file)
endif()
