// Runs in the window "main" under the real grant; every outcome goes back in one report.
const shell = window.__SHELL__;

function settle(promise) {
  return promise.then(
    (value) => ({ resolved: value === undefined ? "<undefined>" : value }),
    (reason) => ({ rejected: typeof reason === "string" ? reason : "<" + String(reason) + ">" }),
  );
}

const main = { label: "main" };
const calls = {
  app_name: ["plugin:app|name", {}],
  app_version: ["plugin:app|version", {}],
  app_identifier: ["plugin:app|identifier", {}],
  toolkit_version: ["plugin:app|toolkit_version", {}],
  bundle_type: ["plugin:app|bundle_type", {}],
  app_listener: ["plugin:app|register_listener", {}],
  title: ["plugin:window|title", main],
  inner_size: ["plugin:window|inner_size", main],
  is_visible: ["plugin:window|is_visible", main],
  is_resizable: ["plugin:window|is_resizable", main],
  is_maximizable: ["plugin:window|is_maximizable", main],
  is_minimizable: ["plugin:window|is_minimizable", main],
  is_fullscreen: ["plugin:window|is_fullscreen", main],
  scale_factor: ["plugin:window|scale_factor", main],
  primary_monitor: ["plugin:window|primary_monitor", main],
  available_monitors: ["plugin:window|available_monitors", main],
  theme: ["plugin:window|theme", main],
  all_windows: ["plugin:window|get_all_windows", {}],
  content_protected: ["plugin:window|set_content_protected", { label: "main", protected: true }],
  other_label: ["plugin:window|title", { label: "other" }],
  no_label: ["plugin:window|title", {}],
  activity_name: ["plugin:window|activity_name", main],
  close: ["plugin:window|close", main],
  basename: ["plugin:path|basename", { path: "/a/b/notes.txt", ext: ".txt" }],
  join: ["plugin:path|join", { paths: ["a", "../b", "c/"] }],
  resolve: ["plugin:path|resolve", { paths: ["/x", "y", ".."] }],
  app_data: ["plugin:path|resolve_directory", { directory: "AppData", path: "db" }],
  temp_dir: ["plugin:path|resolve_directory", { directory: "Desktop" }],
  listen1: ["plugin:event|listen", { event: "x", handler: 1 }],
  listen2: ["plugin:event|listen", { event: "y", handler: 2 }],
  unlisten: ["plugin:event|unlisten", { event: "x", eventId: 1 }],
  emit: ["plugin:event|emit", { event: "x", payload: { a: 1 } }],
  batch: ["plugin:notification|batch", {}],
  image: ["plugin:image|new", {}],
};

const results = {};
for (const [name, [cmd, args]] of Object.entries(calls)) results[name] = await settle(shell.invoke(cmd, args));
shell.invoke("report", { results });
