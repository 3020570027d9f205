# Clang against this platform's GCC 12 libstdc++ and Asio 1.22 (the fuzzing build uses it).
# - libstdc++'s <expected> is offered only when __cpp_concepts reports conditionally trivial
#   special members (P0848); clang 16 implements them but still reports 201907, so the header
#   would be left out. Clang 14 lacks them altogether.
# - Asio looks for the pre-standard coroutine macro on clang and so would leave out co_await.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "clang ${CMAKE_CXX_COMPILER_VERSION} cannot compile std::expected with "
                        "libstdc++; configure with CXX=clang++-16")
  endif()
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>
                        $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
  endif()
  add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
endif()
