// Runs in the harness window: every check's outcome goes back to the test in one report.
import { remoteUrl } from "/config.js";

const shell = window.__SHELL__;
const channel = window.webkit.messageHandlers.shell_ipc;

// {resolved: value} | {rejected: reason} | {pending: true} after `ms`.
function settle(promise, ms = 4000) {
  const timeout = new Promise((resolve) => setTimeout(() => resolve({ pending: true }), ms));
  return Promise.race([
    promise.then(
      (value) => ({ resolved: value === undefined ? "<undefined>" : value }),
      (reason) => ({ rejected: typeof reason === "string" ? reason : "<" + String(reason) + ">" }),
    ),
    timeout,
  ]);
}

async function checks() {
  const r = {};
  r.shell_defined = typeof shell?.invoke === "function";
  r.shell_frozen = Object.isFrozen(shell);
  try {
    window.__SHELL__ = null;
  } catch {}
  r.shell_kept = window.__SHELL__ === shell;
  r.shell_keys = Object.getOwnPropertyNames(shell);
  r.invoke_source_has_hex = /[0-9a-f]{64}/.test(String(shell.invoke));

  r.tor_start = await settle(shell.invoke("tor_start", {}));
  r.tor_start_no_args = await settle(shell.invoke("tor_start"));
  r.tor_star = await settle(shell.invoke("tor_star", {}));
  r.Tor_start = await settle(shell.invoke("Tor_start", {}));
  r.tor_start_blank = await settle(shell.invoke("tor_start ", {}));
  r.two_tor_starts = await Promise.all([
    settle(shell.invoke("tor_start", { host: 5 })),
    settle(shell.invoke("tor_start", { host: null })),
  ]);

  const args = { text: "naïve — ✓ \u0000 \"q\"", n: 12345678901, f: 0.5, list: [1, null, true], nested: { a: {} } };
  r.echo = await settle(shell.invoke("echo", args));
  r.echo_sent = args;
  r.raw = await settle(shell.invoke("echo", new Uint8Array([0, 1, 127, 128, 255])));
  r.fail = await settle(shell.invoke("fail", { message: "exact \"text\" — ✓" }));
  r.bigint = await settle(shell.invoke("echo", { n: 1n }));

  r.probe = await settle(shell.invoke("plugin:probe|whoami|extra", {}));
  r.probe_unknown = await settle(shell.invoke("plugin:probe|nothing", {}));
  r.plugin_missing = await settle(shell.invoke("plugin:nowhere|x", {}));

  // Calls that bypass the shell's script carry no key, or a wrong one: never answered.
  r.keyless = await settle(channel.postMessage(JSON.stringify({ cmd: "report", args: {} })), 1500);
  r.wrong_key = await settle(
    channel.postMessage(JSON.stringify({ key: "0".repeat(64), cmd: "report", args: {} })),
    1500,
  );
  r.not_text = await settle(channel.postMessage({ cmd: "report" }), 1500);

  // Later page code cannot intercept the shell's channel.
  let spied = 0;
  const original = channel.postMessage;
  channel.postMessage = (...a) => {
    spied += 1;
    return Reflect.apply(original, channel, a);
  };
  r.after_override = await settle(shell.invoke("echo", { ok: 1 }));
  r.spied = spied;
  return r;
}

const results = await checks();
await shell.invoke("report", { results });
if (remoteUrl) location.href = remoteUrl;
else await shell.invoke("report", { done: true });
