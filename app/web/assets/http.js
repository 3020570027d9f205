// fetch() through the shell's HTTP extension, which reaches the service directly or through a
// proxy (the Tor gateway's loopback SOCKS5 port). Bodies travel as base64 both ways.
import { invoke } from "./core.js";

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function toBase64(bytes) {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

function fromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const quietly = (promise) => promise.catch(() => null);

function bodyStream(rid, signal) {
  const cancel = () => quietly(invoke("plugin:http|fetch_cancel_body", { rid }));
  let onAbort;
  return new ReadableStream({
    start(controller) {
      onAbort = () => {
        cancel();
        controller.error(signal.reason);
      };
      signal.addEventListener("abort", onAbort, { once: true });
    },
    async pull(controller) {
      // Until there is a chunk to hand over: an empty read would leave the reader waiting.
      for (;;) {
        const { data, done } = await invoke("plugin:http|fetch_read_body", { rid });
        if (signal.aborted) return;
        const bytes = data ? fromBase64(data) : null;
        if (bytes?.length) controller.enqueue(bytes);
        if (done) {
          signal.removeEventListener("abort", onAbort);
          controller.close();
          return;
        }
        if (bytes?.length) return;
      }
    },
    cancel() {
      signal.removeEventListener("abort", onAbort);
      return cancel();
    },
  });
}

// `init` takes the standard fields and also `proxy`, `connectTimeout` (milliseconds) and
// `maxRedirections`. `proxy` is one proxy URL for every request ("socks5h://127.0.0.1:9150")
// or the extension's own {all, http, https} object.
// Resolves with a standard Response; rejects with the shell's error text or the abort reason.
export async function fetch(input, init = {}) {
  const { proxy, connectTimeout, maxRedirections, ...standard } = init;
  const request = new Request(input, standard);
  const signal = request.signal;
  signal.throwIfAborted();

  const body = new Uint8Array(await request.arrayBuffer());
  const clientConfig = {
    method: request.method,
    url: request.url,
    headers: [...request.headers],
    data: body.length > 0 ? toBase64(body) : null,
  };
  if (connectTimeout !== undefined) clientConfig.connectTimeout = connectTimeout;
  if (maxRedirections !== undefined) clientConfig.maxRedirections = maxRedirections;
  if (proxy !== undefined) clientConfig.proxy = typeof proxy === "string" ? { all: proxy } : proxy;

  const rid = await invoke("plugin:http|fetch", { clientConfig });
  const cancel = () => quietly(invoke("plugin:http|fetch_cancel", { rid }));
  if (signal.aborted) {
    cancel();
    throw signal.reason;
  }
  signal.addEventListener("abort", cancel, { once: true });
  let meta;
  try {
    meta = await invoke("plugin:http|fetch_send", { rid });
  } catch (error) {
    throw signal.aborted ? signal.reason : error;
  } finally {
    signal.removeEventListener("abort", cancel);
  }

  const nullBody = NULL_BODY_STATUSES.has(meta.status);
  if (nullBody) quietly(invoke("plugin:http|fetch_cancel_body", { rid: meta.rid }));
  const response = new Response(nullBody ? null : bodyStream(meta.rid, signal), {
    status: meta.status,
    statusText: meta.statusText ?? "",
    headers: meta.headers,
  });
  Object.defineProperty(response, "url", { value: meta.url });
  return response;
}
