// Runs in a real window under the compiled policy and reports what loaded and what was refused.
import { answer } from "./answer.js";
import { hasShell, invoke } from "/assets/core.js";
import { fetch as shellFetch } from "/assets/http.js";
import { isPermissionGranted, requestPermission, sendNotification } from "/assets/notification.js";
import { getCurrentWindow } from "/assets/window.js";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const withTimeout = (promise, ms, fallback) =>
  Promise.race([promise, sleep(ms).then(() => fallback)]);

const violations = [];
document.addEventListener("securitypolicyviolation", (e) => {
  violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI, policy: e.originalPolicy });
});

function describe(error) {
  return typeof error === "string" ? error : String(error?.message ?? error);
}

async function typeOf(path) {
  try {
    const response = await fetch(path);
    return {
      status: response.status,
      type: response.headers.get("content-type"),
      policy: response.headers.get("content-security-policy"),
      allowOrigin: response.headers.get("access-control-allow-origin"),
      size: (await response.arrayBuffer()).byteLength,
    };
  } catch (error) {
    return { error: describe(error) };
  }
}

function imageSize(img) {
  const loaded = img.complete
    ? Promise.resolve()
    : new Promise((resolve) => {
        img.onload = img.onerror = resolve;
      });
  return loaded.then(() => [img.naturalWidth, img.naturalHeight]);
}

function workerMessage(url) {
  return new Promise((resolve) => {
    try {
      const worker = new Worker(url);
      worker.onmessage = (e) => resolve(e.data);
      worker.onerror = (e) => resolve({ error: describe(e.message || "worker error") });
    } catch (error) {
      resolve({ error: describe(error) });
    }
  });
}

function frameOf(path) {
  return new Promise((resolve) => {
    const frame = document.createElement("iframe");
    frame.src = path;
    frame.onload = () => resolve(frame);
    document.body.append(frame);
  });
}

async function checks() {
  const r = { module: answer === 42, shell: hasShell(), origin: location.origin };

  // An inline script has no digest in the policy: it must not run.
  window.inlineRan = false;
  const inline = document.createElement("script");
  inline.textContent = "window.inlineRan = true;";
  document.head.append(inline);
  await sleep(300);
  r.inline_ran = window.inlineRan;

  r.worker = await withTimeout(workerMessage("/checks/worker.js"), 5000, { error: "timeout" });
  r.background = getComputedStyle(document.documentElement).backgroundColor;
  r.images = {
    favicon: await imageSize(document.getElementById("favicon")),
    svg: await imageSize(document.getElementById("svg")),
    touch: await imageSize(document.getElementById("touch")),
  };
  r.fetched = {};
  for (const path of ["/index.html", "/checks.html", "/assets/style.css", "/assets/main.js",
                      "/favicon.ico", "/icon.svg", "/apple-touch-icon.png", "/robots.txt",
                      "/icon%2Esvg", "/no/such/page"]) {
    r.fetched[path] = await typeOf(path);
  }

  // The real index page, with its own scripts, in a frame of the same origin.
  const frame = await frameOf("/index.html");
  const doc = frame.contentDocument;
  for (let i = 0; i < 50 && !doc.getElementById("testnet-notice"); i++) await sleep(100);
  r.index = {
    notice: doc.getElementById("testnet-notice")?.textContent ?? null,
    onion: doc.getElementById("onion-host")?.textContent ?? null,
    tor: doc.getElementById("tor-status")?.textContent ?? null,
  };

  // The page interface modules, against recorders of the extensions' commands.
  try {
    const response = await shellFetch("https://parlimo-relay.example/v1/echo", {
      method: "POST",
      headers: { "X-Test": "1" },
      body: new Uint8Array([0, 1, 255]),
      proxy: "socks5h://127.0.0.1:9050",
      connectTimeout: 1500,
    });
    r.http = {
      ok: response instanceof Response,
      status: response.status,
      statusText: response.statusText,
      url: response.url,
      type: response.headers.get("content-type"),
      reply: response.headers.get("x-reply"),
      text: await response.text(),
    };
  } catch (error) {
    r.http = { error: describe(error) };
  }
  try {
    r.notification = {
      granted: await isPermissionGranted(),
      permission: await requestPermission(),
      sent: await sendNotification({ title: "Title", body: "Body" }),
    };
  } catch (error) {
    r.notification = { error: describe(error) };
  }
  r.calls = await invoke("recorded_calls");

  const current = getCurrentWindow();
  const outcome = (p) =>
    p.then(
      (value) => ({ resolved: value ?? null }),
      (error) => ({ rejected: describe(error) }),
    );
  r.window = {
    label: current.label,
    title: await outcome(current.title()),
    size: await outcome(current.innerSize()),
  };

  r.violations = violations;
  return r;
}

checks()
  .then((results) => invoke("report", { results, done: true }))
  .catch((error) => invoke("report", { error: describe(error), done: true }));
