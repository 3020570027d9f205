// Command calls into the desktop shell. The shell injects window.__SHELL__ before any page
// script runs; in a plain browser there is none and every call is refused.

export function hasShell() {
  return typeof window.__SHELL__?.invoke === "function";
}

// Resolves with the command's JSON result; rejects with the shell's error text.
export async function invoke(cmd, args = {}) {
  if (!hasShell()) throw "not running in the desktop shell";
  try {
    return await window.__SHELL__.invoke(cmd, args);
  } catch (error) {
    throw typeof error === "string" ? error : String(error?.message ?? error);
  }
}
