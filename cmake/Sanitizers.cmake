# TOVIK_SANITIZE builds every target of this build directory with sanitizers: "thread", or
# "address,undefined". Empty (the default) builds without. A sanitizer build is for tests only.
set(TOVIK_SANITIZE "" CACHE STRING "Sanitizers to build with: thread, or address,undefined (empty: none)")
set_property(CACHE TOVIK_SANITIZE PROPERTY STRINGS "" "thread" "address,undefined")

if(TOVIK_SANITIZE)
  if(NOT TOVIK_SANITIZE MATCHES "^(thread|address,undefined)$")
    message(FATAL_ERROR "TOVIK_SANITIZE must be \"thread\" or \"address,undefined\", not \"${TOVIK_SANITIZE}\"")
  endif()
  add_compile_options(-fsanitize=${TOVIK_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TOVIK_SANITIZE})
  if(TOVIK_SANITIZE MATCHES "undefined")
    # Undefined behaviour fails the test that meets it instead of only printing a line.
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
