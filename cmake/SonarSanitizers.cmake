if(SONAR_SANITIZE)
  string(REPLACE ";" "," _san "${SONAR_SANITIZE}")
  # Line tables are all a sanitizer's report needs; full debug information
  # makes the instrumented builds slower to compile and link.
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=${_san})
  if(SONAR_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
