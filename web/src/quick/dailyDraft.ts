import { isPlainObject, persistedStore, type PersistedStore } from "../shared/persistedStore";
import { storageKeys } from "../shared/storageKeys";

export interface DailyDraft {
  text: string;
}

/** The daily entry written and not yet added, kept in local storage across rebuilt pages. */
export function createDailyDraft(): PersistedStore<DailyDraft> {
  return persistedStore<DailyDraft>(storageKeys.quickDailyDraft, { text: "" }, {
    area: "local",
    version: 0,
    parse: (stored) => (isPlainObject(stored) && typeof stored.text === "string" ? { text: stored.text } : undefined),
  });
}
