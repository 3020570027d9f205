// The page's own window.
import { invoke } from "./core.js";

class ShellWindow {
  constructor(label) {
    this.label = label;
  }

  title() {
    return invoke("plugin:window|title", { label: this.label });
  }

  // {width, height} in physical pixels.
  innerSize() {
    return invoke("plugin:window|inner_size", { label: this.label });
  }

  // Keeps the window's content out of screenshots and screen sharing where the desktop allows.
  setContentProtected(value) {
    return invoke("plugin:window|set_content_protected", { label: this.label, value });
  }
}

export function getCurrentWindow() {
  return new ShellWindow("main");
}
