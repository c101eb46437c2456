# pulsor_warnings(target): the project's warning set, per target.
function(pulsor_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion>
    $<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:-Wall -Wextra -Wpedantic -Wshadow>)
endfunction()

# pulsor_exact_float(target): every floating-point operation rounded as
# written; no contraction into fused multiply-adds, no fast-math.
function(pulsor_exact_float target)
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
endfunction()
