import { isPlainObject, persistedStore, type PersistedStore } from "../shared/persistedStore";
import { storageKeys } from "../shared/storageKeys";
import type { SavedNote } from "./pageState";

/** A create of a note that was asked of the engine: the title and the body it was asked with. */
export interface Creating {
  title: string;
  body: string;
}

/**
 * The note being written (in any mode but the daily one, whose text is the daily draft) as far
 * as it has not reached the engine yet: kept in local storage so that a closed window, a quit,
 * a restart or a crashed page does not take it along. Absent once the note is saved.
 */
export interface UnsavedNote {
  title: string;
  text: string;
  /** The note it is written to, when one was created or opened; a new note has none. */
  saved: SavedNote | null;
  /** A note created for it whose front matter was not read back yet. */
  created: string | null;
  /** A create asked for it whose answer never came (the page went away, or it failed). */
  creating: Creating | null;
  /** The path of a recent note opened for editing. */
  editing: string | null;
  templateFrontMatter: string;
}

export interface UnsavedStore {
  note: UnsavedNote | null;
}

/** A stored value read as a string, or null when it is something else. */
export const text = (value: unknown) => (typeof value === "string" ? value : null);

function parseSaved(value: unknown): SavedNote | null | undefined {
  if (value === null) return null;
  if (!isPlainObject(value)) return undefined;
  const path = text(value.path);
  const frontmatter = text(value.frontmatter);
  return path !== null && path !== "" && frontmatter !== null ? { path, frontmatter } : undefined;
}

function parseCreating(value: unknown): Creating | null {
  if (!isPlainObject(value)) return null;
  const title = text(value.title);
  const body = text(value.body);
  return title && body !== null ? { title, body } : null;
}

/** A stored note, or null when the stored value is not one. */
export function parseUnsaved(value: unknown): UnsavedNote | null {
  if (!isPlainObject(value)) return null;
  const title = text(value.title);
  const body = text(value.text);
  const saved = parseSaved(value.saved ?? null);
  const optional = (v: unknown) => (v === null || v === undefined ? null : text(v) || null);
  const editing = optional(value.editing);
  const created = optional(value.created);
  const creating = parseCreating(value.creating);
  const templateFrontMatter = text(value.templateFrontMatter ?? "");
  if (title === null || body === null || saved === undefined || templateFrontMatter === null) return null;
  return { title, text: body, saved, created, creating, editing, templateFrontMatter };
}

export function createUnsavedStore(): PersistedStore<UnsavedStore> {
  return persistedStore<UnsavedStore>(storageKeys.quickUnsaved, { note: null }, {
    area: "local",
    version: 0,
    parse: (stored) => (isPlainObject(stored) ? { note: parseUnsaved(stored.note) } : undefined),
  });
}
