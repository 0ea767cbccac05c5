// Starts the theme engine for the page that loads the shared module.
import { createAppearanceStore } from "./appearance";
import { inHost, invoke, listen } from "./host";
import { ThemeEngine } from "./themeEngine";
import { builtInThemes } from "./themes";

function mediaQuery(query: string): MediaQueryList | undefined {
  return typeof window.matchMedia === "function" ? window.matchMedia(query) : undefined;
}

export function startThemeEngine(): ThemeEngine {
  const appearance = createAppearanceStore();
  const dark = mediaQuery("(prefers-color-scheme: dark)");
  const reducedMotion = mediaQuery("(prefers-reduced-motion: reduce)");
  // Fetched once, inside the host only.
  const webview = inHost() ? import("./webview") : undefined;
  // A module that fails to load only means no zoom; applyZoom ignores the failure.
  webview?.catch(() => {});
  const engine = new ThemeEngine({
    root: document.documentElement,
    appearance,
    builtIns: builtInThemes,
    systemDark: () => dark?.matches ?? false,
    systemReducedMotion: () => reducedMotion?.matches ?? false,
    setHostZoom: webview && ((factor) => webview.then((module) => module.setZoom(factor))),
  });
  dark?.addEventListener("change", () => {
    if (appearance.getState().theme === "system") engine.apply();
  });
  reducedMotion?.addEventListener("change", () => engine.apply());
  engine.apply();
  engine.followStored();
  invoke("tray_theme").then(
    (value) => engine.follow(value),
    () => {},
  );
  listen("tray-theme", (payload) => engine.follow(payload)).catch(() => {});
  return engine;
}
