// The desktop frontend's entry: the testnet notice and the connection panel.
import { hasShell, invoke } from "./core.js";
import { onionHost } from "./config.js";

const TESTNET_NOTICE = "Testnet preview. Names and credits use test coins with no value. Messages are end-to-end encrypted on your device.";

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  node.append(...children);
  return node;
}

function statusPanel() {
  const platform = element("dd", { id: "platform" }, hasShell() ? "desktop" : "web");
  const tor = element("dd", { id: "tor-status", "aria-live": "polite" }, "Not started");
  const start = element("button", { type: "button", id: "tor-start" }, "Start Tor");

  start.addEventListener("click", async () => {
    start.disabled = true;
    tor.textContent = "Starting…";
    tor.className = "";
    try {
      const port = await invoke("tor_start", { host: onionHost });
      tor.textContent = `SOCKS5 proxy on 127.0.0.1:${port}`;
      tor.className = "ok";
    } catch (error) {
      tor.textContent = String(error);
      tor.className = "error";
      start.disabled = false;
    }
  });

  return element(
    "section",
    { class: "panel", "aria-labelledby": "status-title" },
    element("h2", { id: "status-title" }, "Connection"),
    element(
      "dl",
      {},
      element("dt", {}, "Platform"),
      platform,
      element("dt", {}, "Onion service"),
      element("dd", {}, element("code", { id: "onion-host" }, onionHost)),
      element("dt", {}, "Tor"),
      tor,
    ),
    start,
  );
}

function app() {
  return element(
    "main",
    {},
    element(
      "header",
      {},
      element("img", { src: "/icon.svg", alt: "", width: "40", height: "40" }),
      element("h1", {}, "Parlimo"),
    ),
    element("p", { class: "notice", id: "testnet-notice", role: "note" }, TESTNET_NOTICE),
    statusPanel(),
  );
}

document.getElementById("root").replaceChildren(app());
