#pragma once
// The Tor gateway's entry for the shell: the tor_start command task.
