#pragma once
// Letting go of a tor without blocking the caller: one thread of ours waits for each retired
// tor to end (it does within milliseconds once its owning control connection is closed),
// signals it if it does not, reaps it, and only then drops what came with it (the data
// directory's lock). At exit the thread finishes its queue and is joined, so no tor outlives
// the process; retired after that, a tor is finished on the caller's thread.

#include <memory>

#include "tor/client/client_files.hpp"
#include "tor/client/tor_process.hpp"

namespace tor::client {

// The last owner of `files` marks their lock as releasing first (DirectoryLock::mark_releasing).
void retire(std::unique_ptr<TorProcess> process, std::shared_ptr<ClientFiles> files = {});

}  // namespace tor::client
