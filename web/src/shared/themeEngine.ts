// The theme engine: chooses the theme the page wears and applies it to the document root as
// attributes and inline custom properties.
import { accents, accentColor, isAccent } from "./accents";
import type { Appearance } from "./appearance";
import type { PersistedStore } from "./persistedStore";
import { isPlainObject } from "./persistedStore";
import { storage } from "./storage";
import { storageKeys } from "./storageKeys";
import { validateTheme, type ThemeRecord } from "./validateTheme";

export interface ThemeChoice {
  followed?: ThemeRecord;
  // The appearance's theme setting: a theme id or "system".
  theme: string;
  systemDark: boolean;
  // The text stored under the worn-theme key, if any.
  worn?: string;
  builtIns: readonly ThemeRecord[];
}

function wornTheme(text: string | undefined, choice: string): ThemeRecord | undefined {
  if (text === undefined) return undefined;
  let worn: unknown;
  try {
    worn = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!isPlainObject(worn) || worn.id !== choice) return undefined;
  return validateTheme(choice, worn.file, true);
}

// First match wins: followed, built-in of the choice, worn, built-in of the system, the first.
export function resolveTheme(c: ThemeChoice): ThemeRecord | undefined {
  if (c.followed) return c.followed;
  const systemId = c.systemDark ? "dark" : "light";
  const choice = c.theme === "system" ? systemId : c.theme;
  return (
    c.builtIns.find((theme) => theme.id === choice) ??
    wornTheme(c.worn, choice) ??
    c.builtIns.find((theme) => theme.id === systemId) ??
    c.builtIns[0]
  );
}

// The theme's custom properties, in the order they are set.
export function themeProperties(theme: ThemeRecord): Map<string, string> {
  const props = new Map<string, string>();
  for (const accent of accents) props.set(`--c-${accent.id}`, accentColor(accent.id, theme.base));
  props.set("--accent", isAccent(theme.accent) ? `var(--c-${theme.accent})` : theme.accent);
  if (theme.roundness !== undefined) props.set("--roundness", String(theme.roundness));
  for (const [name, value] of theme.vars) props.set(`--${name}`, value);
  return props;
}

export interface EngineEnv {
  root: HTMLElement;
  appearance: PersistedStore<Appearance>;
  builtIns: readonly ThemeRecord[];
  systemDark(): boolean;
  systemReducedMotion(): boolean;
  // Sets the webview's zoom inside the host; undefined outside it.
  setHostZoom?: (factor: number) => Promise<unknown>;
}

export class ThemeEngine {
  followed: ThemeRecord | undefined;
  private applied: string[] = [];
  private zoom = 1;

  constructor(private readonly env: EngineEnv) {}

  apply(): void {
    const { root, appearance } = this.env;
    const settings = appearance.getState();
    const theme = resolveTheme({
      followed: this.followed,
      theme: settings.theme,
      systemDark: this.env.systemDark(),
      worn: storage.read(storageKeys.themeWorn),
      builtIns: this.env.builtIns,
    });
    if (theme) {
      root.setAttribute("data-theme", theme.base);
      root.setAttribute("data-look", theme.id);
      const props = themeProperties(theme);
      for (const name of this.applied) if (!props.has(name)) root.style.removeProperty(name);
      for (const [name, value] of props) root.style.setProperty(name, value);
      this.applied = [...props.keys()];
      if (theme.own) {
        storage.write(storageKeys.themeWorn, JSON.stringify({ id: theme.id, file: theme.file }));
      }
    }
    const reduce = settings.reduceMotion || this.env.systemReducedMotion();
    root.setAttribute("data-motion", reduce ? "reduce" : "full");
    this.applyZoom(settings.zoom);
  }

  private applyZoom(factor: number): void {
    if (factor === this.zoom) return;
    this.zoom = factor;
    if (this.env.setHostZoom) {
      // The host may refuse; the page then stays at its zoom.
      this.env.setHostZoom(factor).catch(() => {});
    } else {
      this.env.root.style.setProperty("zoom", factor === 1 ? "" : String(factor));
    }
  }

  // Takes the followed theme kept in storage (at start).
  followStored(): void {
    const text = storage.read(storageKeys.themeFollowed);
    let value: unknown = null;
    if (text !== undefined) {
      try {
        value = JSON.parse(text);
      } catch {
        value = null;
      }
    }
    this.take(value);
  }

  // Takes a theme value sent by the host; it is stored before it is checked.
  follow(value: unknown): void {
    const taken = value === undefined ? null : value;
    let text: string | undefined;
    try {
      text = JSON.stringify(taken);
    } catch {
      text = undefined;
    }
    if (text !== undefined) storage.write(storageKeys.themeFollowed, text);
    this.take(taken);
  }

  private take(value: unknown): void {
    this.followed = validateTheme("followed", value, false);
    this.apply();
  }
}
