#pragma once
// What fault and load tests read about their own process: resident memory, open
// descriptors, and the descriptor limit raised for a thousand connections.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace process_probe {

// Resident set size now, in bytes (/proc/self/statm).
std::size_t resident_bytes();
// Peak resident set size since start or since reset_peak_resident() (VmHWM).
std::size_t peak_resident_bytes();
// Restarts the peak at the current size; false where the kernel does not allow it.
bool reset_peak_resident();
// Hands freed heap pages back to the system, so that what stays resident is what is in use.
void trim_heap();
// Bytes the C allocator has handed out and not had back, in every arena and in mapped blocks.
// Unlike resident memory it does not depend on how the freed pages lie in the arenas.
std::size_t heap_in_use_bytes();

// Entries of /proc/self/fd, not counting the one used to list them.
std::size_t open_descriptors();
// Those of them that are sockets. Unlike the count above it leaves out what a runtime opens for
// itself on first use (its epoll, timer and wake-up descriptors).
std::size_t open_sockets();
// The same, leaving out TCP sockets on local port `port`: a server that runs in this process
// but belongs to another part of the test.
std::size_t open_sockets_except_port(std::uint16_t port);

// A TCP socket of this host as /proc/net/tcp and tcp6 list it ("sl local_address rem_address
// st ... uid timeout inode"): the local address in hex ("0100007F:1F90"), the state in hex
// ("0A" listening) and the inode.
struct TcpSocket {
  std::string local;
  std::string state;
  std::string inode;
};
std::vector<TcpSocket> tcp_sockets();

// Raises the soft descriptor limit to at least `wanted` (up to the hard limit) and returns the
// soft limit in force afterwards.
std::uint64_t raise_descriptor_limit(std::uint64_t wanted);

double mebibytes(std::size_t bytes);

}  // namespace process_probe
