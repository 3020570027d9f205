#pragma once
// What the process sets up before any of its own code runs.

namespace parlimo {

// Reopens each closed standard descriptor (0, 1, 2) on "/dev/null", so that no file or socket
// opened later is mistaken for one, and ignores SIGPIPE, so that a write to a closed socket
// fails with an error instead of ending the process.
void prepare_process();

}  // namespace parlimo
