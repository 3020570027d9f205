// Runs in the harness window; every outcome goes back to the test through the "report" command.
import { config } from "/config.js";
import { invoke } from "/core.js";
import { fetch } from "/http.js";

const settle = (promise) =>
  promise.then(
    (value) => ({ resolved: value }),
    (reason) => ({ rejected: String(reason) }),
  );

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function text(url, init) {
  const response = await fetch(url, init);
  return { status: response.status, body: await response.text() };
}

// The onion service's descriptor may not be published yet: retry with short pauses.
async function fetchThroughTor(url, proxy) {
  const giveUp = Date.now() + 60000;
  let last;
  for (;;) {
    last = await settle(text(url, { proxy }));
    if (last.resolved || Date.now() > giveUp) return last;
    await pause(500);
  }
}

async function serviceRequest() {
  const r = {};
  const malformed = [{ host: 5 }];
  r.bad = await Promise.all(malformed.map((args) => settle(invoke("tor_start", args))));
  r.direct = await settle(text(config.origin + "/api/relay/v1/config"));

  const port = await settle(invoke("tor_start", { host: config.onion }));
  r.port = port;
  if (port.resolved) {
    const proxy = { all: "socks5h://127.0.0.1:" + port.resolved };
    r.onion = await fetchThroughTor("http://" + config.onion + "/api/relay/v1/config", proxy);
    r.again = await settle(invoke("tor_start", { host: config.onion }));
  }
  r.elsewhere = await settle(text("https://elsewhere.example/api/relay/v1/config"));
  r.other_port = await settle(text("https://localhost:1/api/relay/v1/config"));
  return r;
}

async function main() {
  if (config.mode === "port") {
    await invoke("report", { port: await settle(invoke("tor_start", { host: config.onion })) });
    return;
  }
  if (location.search === "?reloaded") {
    await invoke("report", { reloaded: await settle(invoke("tor_start", { host: config.onion })) });
    // A remote page in the same window: its calls are not the application's.
    location.href = config.remote_url;
    return;
  }
  await invoke("report", { results: await serviceRequest() });
  location.replace(location.pathname + "?reloaded");
}

main().catch((error) => invoke("report", { error: String(error) }));
