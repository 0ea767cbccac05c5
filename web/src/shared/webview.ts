// Page-side webview calls of the host, loaded on demand.
import { invoke } from "./host";

export function setZoom(factor: number): Promise<unknown> {
  return invoke("plugin:webview|set_webview_zoom", { value: factor });
}
