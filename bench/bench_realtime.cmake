# bench_realtime: Pulsor (through the host layer and the built bundle) against
# aubio's real-time tempo tracker and QM DSP's beat pipeline, on the same
# rendered audio. aubio and QM DSP are dependencies of this program only.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_realtime.cpp)
  pkg_check_modules(AUBIO REQUIRED IMPORTED_TARGET aubio)
  find_path(QMDSP_INCLUDE_DIR dsp/onsets/DetectionFunction.h PATH_SUFFIXES qm-dsp REQUIRED)
  find_library(QMDSP_LIBRARY qm-dsp REQUIRED)

  add_library(pulsor_bench_peers STATIC peer_aubio.cpp peer_qm.cpp)
  # SYSTEM: the peers' own headers are not held to this project's warnings.
  target_include_directories(pulsor_bench_peers SYSTEM PRIVATE ${QMDSP_INCLUDE_DIR})
  target_link_libraries(pulsor_bench_peers PRIVATE PkgConfig::AUBIO ${QMDSP_LIBRARY})
  pulsor_warnings(pulsor_bench_peers)

  # peer_beats: the same peers over wave files, writing their beat times for
  # the development-set scorer (tools/devset/compare.py).
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PEER_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  add_executable(peer_beats peer_beats.cpp)
  target_link_libraries(peer_beats PRIVATE pulsor_bench_peers PkgConfig::PEER_SNDFILE)
  pulsor_warnings(peer_beats)

  pulsor_benchmark(bench_realtime SOURCES bench_realtime.cpp
                   LIBS pulsor_bench_support pulsor_bench_peers Pulsor::host)
  add_dependencies(bench_realtime Pulsor)
endif()
