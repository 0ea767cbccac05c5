import { isPlainObject } from "../shared/persistedStore";
import type { Mode, Status } from "./pageState";
import { parseUnsaved, text, type UnsavedNote } from "./unsavedNote";

/**
 * The page as it stands once it has kept and saved everything, handed to the host when the host
 * loads the page afresh while its window is hidden (a new web process gives back the memory the
 * old one kept), and taken back by the page loaded in its place: the same note in the same mode,
 * written to the same file.
 */
export interface RestingPage {
  note: UnsavedNote;
  /** The title and text that the last successful save wrote, when they are the note's now. */
  savedAs: { title: string; text: string } | null;
  modes: Mode[];
  modeIndex: number;
  templateBody: string;
  sidebarOpen: boolean;
  search: string;
  status: Status | null;
}

function parseMode(value: unknown): Mode | null {
  if (!isPlainObject(value)) return null;
  if (value.kind === "note" || value.kind === "daily") return { kind: value.kind };
  const path = text(value.path);
  const name = text(value.name);
  return value.kind === "template" && path && name !== null ? { kind: "template", path, name } : null;
}

function parseStatus(value: unknown): Status | null {
  if (!isPlainObject(value)) return null;
  const shown = text(value.text);
  if (shown === null || typeof value.error !== "boolean") return null;
  return value.held === true ? { text: shown, error: value.error, held: true } : { text: shown, error: value.error };
}

function parseSavedAs(value: unknown): RestingPage["savedAs"] {
  if (!isPlainObject(value)) return null;
  const title = text(value.title);
  const body = text(value.text);
  return title !== null && body !== null ? { title, text: body } : null;
}

/** A resting page as the host hands it back, or null when the value is not one. */
export function parseResting(value: unknown): RestingPage | null {
  if (!isPlainObject(value)) return null;
  const note = parseUnsaved(value.note);
  if (note === null || !Array.isArray(value.modes)) return null;
  const modes = value.modes.map(parseMode);
  if (modes.length < 2 || modes.some((m) => m === null)) return null;
  const modeIndex = value.modeIndex;
  if (typeof modeIndex !== "number" || !Number.isInteger(modeIndex) || modeIndex < 0) return null;
  const templateBody = text(value.templateBody);
  const search = text(value.search);
  if (templateBody === null || search === null || typeof value.sidebarOpen !== "boolean") return null;
  return {
    note,
    savedAs: parseSavedAs(value.savedAs),
    modes: modes as Mode[],
    modeIndex,
    templateBody,
    sidebarOpen: value.sidebarOpen,
    search,
    status: parseStatus(value.status),
  };
}
