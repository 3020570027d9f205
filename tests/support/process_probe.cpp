/*
 * Reads the test process's own memory and descriptor figures from /proc and glibc's allocator, and
 * raises its open-file limit. The socket counts join two sources. The kernel's TCP tables, parsed
 * by tcp_sockets, give the inodes of the sockets on a local port. The symlinks under /proc/self/fd
 * read "socket:[inode]" for a socket, and they are matched against that set so that one port's
 * sockets can be left out. When a /proc file cannot be opened, the readers give 0 or an empty
 * list.
 */
#include "tests/support/process_probe.hpp"

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace process_probe {

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size_pages = 0, resident_pages = 0;
  // statm lists sizes in pages, total first and resident second; e.g. 2500 resident pages at a
  // 4096-byte page size give 10,240,000 bytes.
  statm >> size_pages >> resident_pages;
  return resident_pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line reads like "VmHWM:     8192 kB": stoull skips the leading blanks and stops at "
    // kB", so 8192 becomes 8,388,608 bytes.
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

bool reset_peak_resident() {
  std::ofstream clear_refs("/proc/self/clear_refs");
  // Writing 5 to clear_refs asks the kernel to reset the peak resident size; good() turns false
  // when the file could not be opened or the write was refused.
  clear_refs << "5";
  clear_refs.flush();
  return clear_refs.good();
}

void trim_heap() { ::malloc_trim(0); }

std::size_t heap_in_use_bytes() {
  const struct mallinfo2 info = ::mallinfo2();
  // uordblks counts bytes in allocated arena chunks and hblkhd the bytes in blocks mapped with
  // mmap, so large allocations count too.
  return info.uordblks + info.hblkhd;
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 0;
  while (dirent* entry = ::readdir(dir)) {
    // Skips the "." and ".." entries; every other name is a descriptor number.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the listing's own descriptor
}

namespace {

// Inodes of the TCP sockets on local port `port`.
std::set<std::string> tcp_inodes_on_port(std::uint16_t port) {
  std::set<std::string> inodes;
  char hex_port[8];
  // The kernel tables write ports as four uppercase hex digits after a colon, so port 8080 becomes
  // ":1F90", matched against the end of the local address.
  std::snprintf(hex_port, sizeof hex_port, ":%04X", port);
  for (const auto& socket : tcp_sockets())
    if (socket.local.ends_with(hex_port)) inodes.insert(socket.inode);
  return inodes;
}

std::size_t count_sockets(const std::set<std::string>& left_out) {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 0;
  while (dirent* entry = ::readdir(dir)) {
    // readlink does not end the text with a NUL, hence the zeroed buffer and the size one short of
    // it; a link that cannot be read, such as "." or "..", is skipped.
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
    const std::string_view name(target);  // "socket:[12345]"
    if (!name.starts_with("socket:[")) continue;
    // substr(8, size - 9) cuts the inode out of "socket:[12345]": from after "socket:[" up to the
    // closing bracket, giving "12345".
    if (!left_out.contains(std::string(name.substr(8, name.size() - 9)))) ++count;
  }
  ::closedir(dir);
  return count;
}

}  // namespace

std::vector<TcpSocket> tcp_sockets() {
  std::vector<TcpSocket> sockets;
  // The IPv4 and IPv6 tables go into one list, IPv4 entries first; each table's first line is its
  // column header.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, remote, queues, timer, retransmits, uid, timeout;
      TcpSocket socket;
      // The inode is the tenth whitespace-separated column; the columns in between are read only
      // to step over them.
      fields >> slot >> socket.local >> remote >> socket.state >> queues >> timer >> retransmits >>
          uid >> timeout >> socket.inode;
      sockets.push_back(std::move(socket));
    }
  }
  return sockets;
}

std::size_t open_sockets() { return count_sockets({}); }

std::size_t open_sockets_except_port(std::uint16_t port) {
  return count_sockets(tcp_inodes_on_port(port));
}

std::uint64_t raise_descriptor_limit(std::uint64_t wanted) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < wanted) {
    // With an unlimited hard limit the soft limit becomes exactly `wanted`; otherwise it is
    // capped, e.g. wanted 4096 with a hard limit of 2048 gives 2048.
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  // The value comes from the getrlimit after setrlimit, so a refused raise reports the limit still
  // in force; a limit already at or above `wanted` comes back untouched.
  return limit.rlim_cur;
}

// E.g. 3,145,728 bytes give 3.0.
double mebibytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace process_probe
