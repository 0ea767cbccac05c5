// Storage helpers that never fail towards the pages: a missing or refusing storage reads as
// absent and swallows writes.
import type { PersistStorage, StorageValue } from "zustand/middleware";

export type StorageAreaName = "local" | "session";

export function storageArea(area: StorageAreaName = "local"): Storage | undefined {
  try {
    const found = area === "session" ? window.sessionStorage : window.localStorage;
    return found ?? undefined;
  } catch {
    return undefined;
  }
}

export const storage = {
  read(key: string, area: StorageAreaName = "local"): string | undefined {
    try {
      return storageArea(area)?.getItem(key) ?? undefined;
    } catch {
      return undefined;
    }
  },
  write(key: string, text: string | null, area: StorageAreaName = "local"): void {
    try {
      const target = storageArea(area);
      if (!target) return;
      if (text === null) target.removeItem(key);
      else target.setItem(key, text);
    } catch {
      // A full or refusing storage leaves the value in memory only.
    }
  },
  remove(key: string, area: StorageAreaName = "local"): void {
    storage.write(key, null, area);
  },
};

// The adapter through which persisted stores read and write: stored text that is not JSON
// reads as absent.
export function jsonStorage<S>(area: StorageAreaName = "local"): PersistStorage<S> {
  return {
    getItem(name) {
      const text = storage.read(name, area);
      if (text === undefined) return null;
      try {
        return JSON.parse(text) as StorageValue<S>;
      } catch {
        return null;
      }
    },
    setItem(name, value) {
      let text: string;
      try {
        text = JSON.stringify(value);
      } catch {
        return;
      }
      storage.write(name, text, area);
    },
    removeItem(name) {
      storage.remove(name, area);
    },
  };
}
