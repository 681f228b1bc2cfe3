# CORVANE_SANITIZE=address,undefined or thread: instrument every target.
if(CORVANE_SANITIZE)
  set(_flags -fsanitize=${CORVANE_SANITIZE} -fno-omit-frame-pointer -g)
  if(CORVANE_SANITIZE MATCHES "undefined")
    list(APPEND _flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_flags})
  add_link_options(-fsanitize=${CORVANE_SANITIZE})
endif()
