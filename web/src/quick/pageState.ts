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
  editorText: string;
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
