# pulsor_copy_bundle(dir target): keeps a copy of the freshly built Pulsor.so
# in `dir`, where a front end's library looks for it, as part of `target`.
function(pulsor_copy_bundle dir target)
  add_custom_command(OUTPUT ${dir}/Pulsor.so
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Pulsor> ${dir}/Pulsor.so
    DEPENDS Pulsor
    COMMENT "Copying the Pulsor bundle into ${dir}")
  add_custom_target(${target}_bundle ALL DEPENDS ${dir}/Pulsor.so)
  add_dependencies(${target} ${target}_bundle)
endfunction()
