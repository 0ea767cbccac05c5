// Small stores kept in web storage, built on zustand's store with its persist middleware.
import { createStore, type StoreApi } from "zustand/vanilla";
import { persist } from "zustand/middleware";
import { jsonStorage, type StorageAreaName } from "./storage";

export interface PersistedStoreOptions<S extends object, P = S> {
  // Takes the stored state and returns the part of it to keep, or nothing.
  parse?: (stored: unknown) => Partial<S> | undefined | null | void;
  // The part of the state that is stored; the whole state by default.
  partialize?: (state: S) => P;
  area?: StorageAreaName;
  version?: number;
}

export type PersistedStore<S> = Pick<
  StoreApi<S>,
  "getState" | "setState" | "subscribe" | "getInitialState"
>;

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function persistedStore<S extends object, P = S>(
  key: string,
  initial: S,
  options: PersistedStoreOptions<S, P> = {},
): PersistedStore<S> {
  const { parse, partialize, area = "local", version = 0 } = options;
  return createStore<S>()(
    persist<S, [], [], P>(() => initial, {
      name: key,
      storage: jsonStorage<P>(area),
      version,
      partialize: partialize ?? ((state: S) => state as unknown as P),
      merge(stored, current) {
        if (!isPlainObject(stored)) return current;
        if (!parse) return { ...current, ...stored };
        try {
          const kept = parse(stored);
          return isPlainObject(kept) ? { ...current, ...kept } : current;
        } catch {
          return current;
        }
      },
    }),
  );
}
