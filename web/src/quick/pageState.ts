// The quick page's state, as its parts share it: the page keeps it, the dictation controls and
// the page's components read and change it.
import type { NoteSettings } from "./noteSettings";
import type { Listed } from "./recent";

export type Mode =
  | { kind: "note" }
  | { kind: "daily" }
  | { kind: "template"; path: string; name: string };

export interface SavedNote {
  path: string;
  frontmatter: string;
}

export interface Status {
  text: string;
  error: boolean;
  /**
   * An error that saves running by themselves do not replace (the autosave, its retries, their
   * "Saving…"): it stays until the person changes the note or asks for something that says its
   * own result.
   */
  held?: boolean;
}

/** The speech model's download offer: its size, and the progress once the download runs. */
export interface ModelOffer {
  bytes: number;
  done?: number;
  total?: number;
}

export interface QuickState {
  modes: Mode[];
  modeIndex: number;
  title: string;
  /** Whether the editor's text is blank (the Save button reads it). */
  editorBlank: boolean;
  /** The title derived from the editor's text, empty when none can be (the title placeholder). */
  editorTitle: string;
  saved: SavedNote | null;
  templateFrontMatter: string;
  templateBody: string;
  editing: string | null;
  settings: NoteSettings | null;
  status: Status | null;
  sidebarOpen: boolean;
  search: string;
  recent: Listed[];
  /** Whether a dictation session runs; the dictation controls keep it. */
  dictating: boolean;
  /** The speech model's download offer, shown while the model is missing. */
  offer: ModelOffer | null;
}

/**
 * How a change of the editor's text is routed: into the daily draft, to the autosave, or
 * nowhere. A text the page itself puts into the editor carries its route; the user's changes
 * are routed by the mode showing.
 */
export type Route = "daily" | "autosave" | "none";

/**
 * The editor's text as a change hands it to the page. What the page keeps of every change is
 * read from its first lines; the whole text is made only when it is asked for (a save, the
 * daily draft), so a keystroke in a long note costs what it costs in a short one.
 */
export interface EditorText {
  toString(): string;
  /** The lines from the first one on, read as far as they are asked for. */
  lines(): Iterable<string>;
}
