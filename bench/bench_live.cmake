# live_latency: pulsor live's engine driven without JACK by a click train at
# buffers of 64, 256 and 1024 frames: the pulse's lag behind its onset, the
# prediction's horizon, the MIDI clock's spacing and jitter, the callback's
# load. A plain program (tools/live_latency.sh runs it with a JACK server's
# own latencies); built when pulsor live is.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/live_latency.cpp AND TARGET pulsor_live_engine)
  add_executable(live_latency live_latency.cpp)
  target_link_libraries(live_latency PRIVATE pulsor_live_engine)
  pulsor_warnings(live_latency)
  add_dependencies(live_latency Pulsor)
endif()
