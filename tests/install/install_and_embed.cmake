# Run by ctest: install, build the consumer, run what was built and installed.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "failed (${code}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f bin/pulsor lib/pulsor/Pulsor.so lib/libpulsor_host.a include/pulsor/host/host.h
          include/pulsor/plugin_interface/Unit.h lib/cmake/Pulsor/PulsorConfig.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The plug-ins are installed when they were built.
if(EXISTS ${BUILD_DIR}/lv2/pulsor.lv2/manifest.ttl)
  foreach(f manifest.ttl pulsor.ttl pulsor_lv2.so Pulsor.so)
    if(NOT EXISTS ${prefix}/lib/lv2/pulsor.lv2/${f})
      message(FATAL_ERROR "not installed: lib/lv2/pulsor.lv2/${f}")
    endif()
  endforeach()
endif()
if(EXISTS ${BUILD_DIR}/vamp/pulsor_vamp.so)
  foreach(f pulsor_vamp.so pulsor_vamp.cat Pulsor.so)
    if(NOT EXISTS ${prefix}/lib/vamp/${f})
      message(FATAL_ERROR "not installed: lib/vamp/${f}")
    endif()
  endforeach()
endif()

# A sanitized build's library needs the same sanitizers in its user.
set(flags)
if(SANITIZE)
  set(flags -DCMAKE_CXX_FLAGS=-fsanitize=${SANITIZE} -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${SANITIZE})
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/consumer -G ${GENERATOR} ${flags}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DEMBED_SOURCE=${EMBED_SOURCE})
run(${CMAKE_COMMAND} --build ${WORK}/consumer)
# With no argument the example loads the bundle the package names: the
# installed one.
run(${WORK}/consumer/embed_host)
if(NOT last_output MATCHES "first output sample: 0")
  message(FATAL_ERROR "embed_host printed: ${last_output}")
endif()
# The installed command finds the installed bundle beside it.
run(${CMAKE_COMMAND} -E env --unset=PULSOR_BUNDLE ${prefix}/bin/pulsor demo --quiet)
if(NOT last_output MATCHES "beats: [0-9]+ true, [0-9]+ found")
  message(FATAL_ERROR "pulsor demo printed: ${last_output}")
endif()
file(REMOVE_RECURSE ${WORK})
