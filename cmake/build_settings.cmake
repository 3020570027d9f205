# The only configurable values of the program: where the service lives and the shell's IPC
# origin. They reach the code through one generated header.
set(PARLIMO_SERVICE_ORIGIN "https://parlimo-relay.example" CACHE STRING
    "The service's HTTPS origin (scheme https, host, no port, no path)")
set(PARLIMO_ONION_HOST "7cj47dxk3mvp3ua3ftsktfh3wcpw5jtst6eqpyjsvjwh6l3pfhxzbbqd.onion" CACHE STRING
    "The service's v3 onion host name")
set(PARLIMO_IPC_ORIGIN "http://ipc.localhost" CACHE STRING
    "The shell's IPC origin (scheme http, no path)")
# Test builds only: a certificate authority file that the HTTP extension trusts besides the
# system's. Empty in a release build.
set(PARLIMO_EXTRA_CA_FILE "" CACHE STRING "Extra CA bundle for test builds")

set(PARLIMO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in
               ${PARLIMO_GENERATED_DIR}/build_settings.hpp @ONLY)
add_library(build_settings INTERFACE)
target_include_directories(build_settings INTERFACE ${PARLIMO_GENERATED_DIR})
