// Tells the program that the page has loaded, through the shell or the bare program's handler.
window.addEventListener("load", () => {
  if (window.__SHELL__) window.__SHELL__.invoke("report", { loaded: true });
  else window.webkit.messageHandlers.report.postMessage("loaded");
});
