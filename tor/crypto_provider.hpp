#pragma once
// The TLS library's process-wide cryptographic provider, installed before a Tor client exists.

namespace tor {

// Our TLS stack (libcurl over OpenSSL 3) sets itself up on first use and has no process-wide
// provider to choose, so nothing is installed; the step stays so that a start keeps its order
// should that change. True for the first call, false when one counts as installed already;
// callers ignore the answer.
bool install_crypto_provider();

}  // namespace tor
