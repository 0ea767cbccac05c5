// The appearance setting shared with the desktop app's pages; the tray pages only read it.
import { persistedStore, isPlainObject } from "./persistedStore";
import { storageKeys } from "./storageKeys";

export const zoomSteps = [0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2] as const;

export interface Appearance {
  theme: string;
  zoom: number;
  reduceMotion: boolean;
}

export const defaultAppearance: Appearance = { theme: "system", zoom: 1, reduceMotion: false };

// Keeps each stored field that passes its own test.
export function parseAppearance(stored: unknown): Partial<Appearance> {
  if (!isPlainObject(stored)) return {};
  const kept: Partial<Appearance> = {};
  if (typeof stored.theme === "string" && stored.theme !== "") kept.theme = stored.theme;
  if (typeof stored.zoom === "number" && (zoomSteps as readonly number[]).includes(stored.zoom)) {
    kept.zoom = stored.zoom;
  }
  if (stored.reduceMotion === true) kept.reduceMotion = true;
  return kept;
}

export function createAppearanceStore() {
  return persistedStore<Appearance>(storageKeys.appearance, { ...defaultAppearance }, {
    parse: parseAppearance,
  });
}
