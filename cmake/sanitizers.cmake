# Sanitizer and fuzzing builds, each in a build tree of its own.
#   PARLIMO_SANITIZE=address  AddressSanitizer with UndefinedBehaviorSanitizer (GCC or clang)
#   PARLIMO_SANITIZE=thread   ThreadSanitizer
#   PARLIMO_FUZZ=ON           clang only: the libFuzzer targets in tests/fuzz, with everything
#                             they link instrumented for coverage and built with ASan + UBSan
# Undefined behaviour always stops the process, so a test or fuzzer cannot pass over it.
set(PARLIMO_SANITIZE "" CACHE STRING "Sanitizer build: empty, address (ASan + UBSan) or thread")
set_property(CACHE PARLIMO_SANITIZE PROPERTY STRINGS "" address thread)
option(PARLIMO_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(PARLIMO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "PARLIMO_FUZZ needs clang (libFuzzer); configure with CXX=clang++-16")
  endif()
  if(PARLIMO_SANITIZE STREQUAL "thread")
    message(FATAL_ERROR "PARLIMO_FUZZ runs under ASan + UBSan, not with PARLIMO_SANITIZE=thread")
  endif()
  set(PARLIMO_SANITIZE address CACHE STRING "" FORCE)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(PARLIMO_SANITIZE STREQUAL "address")
  # Without vptr: its dynamic-type check probes the vtable's memory through a pipe, which fails
  # and reports a false "invalid vptr" while a test holds every file descriptor.
  set(parlimo_sanitizer_flags -fsanitize=address,undefined -fno-sanitize=vptr
                              -fno-sanitize-recover=undefined)
elseif(PARLIMO_SANITIZE STREQUAL "thread")
  set(parlimo_sanitizer_flags -fsanitize=thread)
  # GCC warns for every fence it cannot model; the only ones are Asio's handler fences.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
elseif(NOT PARLIMO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PARLIMO_SANITIZE must be empty, address or thread")
endif()
if(parlimo_sanitizer_flags)
  add_compile_options(${parlimo_sanitizer_flags} -fno-omit-frame-pointer)
  # The instrumentation misleads GCC's flow analysis: it reports std::regex's state as maybe
  # uninitialised and Asio's coroutine frames as freed by a mismatched delete, neither so in the
  # uninstrumented build. Real faults of those kinds are what these builds' sanitizers catch.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized -Wno-mismatched-new-delete)
  endif()
  add_link_options(${parlimo_sanitizer_flags})
endif()
