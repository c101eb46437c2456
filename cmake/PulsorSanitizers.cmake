# PULSOR_SANITIZE=address,undefined builds every target with those sanitizers.
if(PULSOR_SANITIZE)
  add_compile_options(-fsanitize=${PULSOR_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PULSOR_SANITIZE})
endif()
