// Desktop notifications through the shell's notification extension.
import { invoke } from "./core.js";

export function isPermissionGranted() {
  return invoke("plugin:notification|is_permission_granted", {});
}

export function requestPermission() {
  return invoke("plugin:notification|request_permission", {});
}

// `options` is a title or {title, body, icon}.
export function sendNotification(options) {
  const { title, body, icon } = typeof options === "string" ? { title: options } : options;
  const fields = Object.entries({ title, body, icon }).filter(([, v]) => v !== undefined);
  return invoke("plugin:notification|notify", { options: Object.fromEntries(fields) });
}
