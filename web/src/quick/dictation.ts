import type { StoreApi } from "zustand/vanilla";
import type { Channel, Invoke } from "../shared/commands";
import { errorText } from "./errorText";
import type { ModelOffer, QuickState } from "./pageState";

/** What dictation needs of the editor. */
export interface DictationEditor {
  focus(): void;
  /**
   * Deletes the selection's text (one change) and opens an empty span where it started. The
   * editor keeps the span with its text through every change that is not the dictation's own.
   */
  openSpan(): void;
  /** The span's text as it stands now, the person's own edits in it included. */
  spanText(): string;
  /** The character just before the span, or "" at the start. */
  charBefore(): string;
  /**
   * Replaces the span's text with `text`. The cursor goes along to its end only when it stood at
   * the span's end; the person's selection elsewhere stays where they put it.
   */
  fill(text: string): void;
  /** Opens an empty span at the end of the current one, which is left as it stands. */
  nextSpan(): void;
  /** The element whose keys stop a session. */
  keys: HTMLElement;
}

export interface DictationDeps {
  invoke: Invoke;
  channel<T = unknown>(onMessage: (message: T) => void): Channel | undefined;
  store: StoreApi<QuickState>;
  /** The page's `startNew`: saves the note and starts a blank one in the New note mode. */
  startNew(): Promise<void>;
}

export type DictationEvent =
  | { kind: "level"; value: number }
  | { kind: "text"; committed: string; partial: string }
  | { kind: "error"; message: string }
  | { kind: "end" };

export interface Dictation {
  attachEditor(editor: DictationEditor | null): void;
  startDictation(): Promise<void>;
  stopDictation(): void;
  /**
   * Stops the running session and settles once its last words are in the editor (its stream
   * ended), or after `finishWait` at most, when the session is let go and writes no more.
   */
  finish(): Promise<void>;
  takeDictation(): Promise<void>;
  downloadModel(): Promise<void>;
  /** The newest level of the running session, 0 to 1. */
  level(): number;
  dispose(): void;
}

export const shortcutText = "Ctrl+Alt+M";
/** How long `finish` waits for a stopped session's last words. */
export const finishWait = 10000;
export const downloadFailed = "Couldn't download the speech model: ";

/** "Dictation needs a speech model (190 MB, once, stays on this device)." */
export const offerText = (bytes: number) =>
  `Dictation needs a speech model (${Math.round(bytes / 1_000_000)} MB, once, stays on this device).`;

/** The download's percentage: of `total`, or of the model's size while the total is unknown. */
export function downloadPercent(offer: ModelOffer): number {
  const all = offer.total ? offer.total : offer.bytes;
  return all > 0 ? Math.round((100 * (offer.done ?? 0)) / all) : 0;
}

/** The dictated words: `committed` and `partial`, the non-empty ones joined by a space. */
export function dictatedText(committed: string, partial: string): string {
  return [committed, partial].filter((part) => part !== "").join(" ");
}

/** Whether a key stops a session: Escape, or a typed character without Ctrl or Meta. */
export function stopsSession(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey">): boolean {
  if (event.key === "Escape") return true;
  return [...event.key].length === 1 && !event.ctrlKey && !event.metaKey;
}

/** A space goes before dictated words that follow a character other than a space. */
function separatorAfter(before: string): string {
  return before !== "" && !/\s/.test(before) ? " " : "";
}

/**
 * What the current span holds for the words heard: all of them in the first span; in a later
 * one what was heard beyond `done`, the words earlier spans were written from. When the
 * recogniser revised words already written, only the words after as many as were written are
 * added, since the person's own text stands in place of those.
 */
function spanText(own: Session, words: string): string {
  if (own.done === "") return words === "" ? "" : own.separator + words;
  if (words.startsWith(own.done)) return words.slice(own.done.length);
  const counted = own.done.match(/\S+/g)?.length ?? 0;
  const beyond = [...words.matchAll(/\S+/g)][counted];
  return beyond === undefined ? "" : own.separator + words.slice(beyond.index);
}

type Availability = { kind: "ready" } | { kind: "missing"; bytes: number } | { kind: "unavailable"; reason: string };

/**
 * One session, from the moment its start is decided until its stream ends. A start that is
 * still waiting for the host counts as running: a second start then does nothing, so two
 * sessions never write into one note, and a stop asked for meanwhile runs once it exists.
 */
interface Session {
  /** Put before words that begin the current span after a character that is not a space. */
  separator: string;
  /** The words heard by the last pass that was written. */
  heard: string;
  /**
   * The words heard up to where the current span begins: earlier spans hold them, as the
   * person left them.
   */
  done: string;
  /** The text the session last put into its current span. */
  written: string;
  ended: boolean;
  /** Called once, when the session ends. */
  onEnd: (() => void)[];
  stop: (() => void) | null;
  stopWanted: boolean;
  unhook(): void;
}

export function createDictation(deps: DictationDeps): Dictation {
  const get = deps.store.getState;
  const set = deps.store.setState;
  let editor: DictationEditor | null = null;
  let modelSeen = false;
  let level = 0;
  // True from a start until it has either become a session or given up.
  let starting = false;
  // A stop asked for while a start still checks for the model: the session stops once it exists.
  let stopEarly = false;
  let session: Session | null = null;
  let downloading = false;

  // Shown until the person acts: the autosave of the last dictated words, done a moment later,
  // must not hide that the microphone or the model failed.
  const showError = (text: string) => set({ status: { text, error: true, held: true } });

  async function availability(): Promise<Availability> {
    if (modelSeen) return { kind: "ready" };
    try {
      const status = await deps.invoke("dictation_status");
      modelSeen = status?.model_installed === true;
      return modelSeen ? { kind: "ready" } : { kind: "missing", bytes: Number(status?.model_bytes ?? 0) };
    } catch (e) {
      return { kind: "unavailable", reason: errorText(e) };
    }
  }

  function end(own: Session, message?: string) {
    if (own.ended) return;
    own.ended = true;
    own.unhook();
    for (const listener of own.onEnd.splice(0)) listener();
    if (session === own) {
      session = null;
      set({ dictating: false });
    }
    if (message !== undefined) showError(message);
  }

  function write(own: Session, committed: string, partial: string) {
    if (own.ended || !editor) return;
    const words = dictatedText(committed, partial);
    // A pass that heard nothing new changes nothing: the note's autosave is not put off by it.
    if (words === own.heard) return;
    if (editor.spanText() !== own.written) {
      // The person changed the dictated words: they stay as they are, and what is heard beyond
      // them goes into a new span after them.
      own.done = own.heard;
      own.written = "";
      editor.nextSpan();
      own.separator = separatorAfter(editor.charBefore());
    }
    const text = spanText(own, words);
    if (text !== own.written) editor.fill(text);
    own.written = text;
    own.heard = words;
  }

  function handle(own: Session, message: DictationEvent) {
    if (own.ended || !message || typeof message !== "object") return;
    switch (message.kind) {
      case "level":
        level = Number(message.value) || 0;
        break;
      case "text":
        write(own, String(message.committed ?? ""), String(message.partial ?? ""));
        break;
      case "error":
        end(own, String(message.message ?? ""));
        break;
      case "end":
        end(own);
        break;
    }
  }

  async function startDictation() {
    if (!editor || starting || session) return;
    starting = true;
    stopEarly = false;
    try {
      await begin();
    } finally {
      starting = false;
    }
  }

  async function begin() {
    const found = await availability();
    if (found.kind === "unavailable") {
      showError(found.reason);
      return;
    }
    if (found.kind === "missing") {
      // A download under way keeps its progress showing.
      if (!downloading) set({ offer: { bytes: found.bytes } });
      return;
    }
    const target = editor;
    if (!target) return;
    target.focus();
    level = 0;
    target.openSpan();
    const separator = separatorAfter(target.charBefore());
    const onKey = (event: KeyboardEvent) => {
      if (!stopsSession(event)) return;
      if (event.key === "Escape") {
        // Kept from the editor, which would close the window.
        event.preventDefault();
        event.stopImmediatePropagation();
      }
      own.stop?.();
    };
    const own: Session = {
      separator,
      heard: "",
      done: "",
      written: "",
      ended: false,
      onEnd: [],
      stop: null,
      stopWanted: stopEarly,
      unhook: () => target.keys.removeEventListener("keydown", onKey, true),
    };
    target.keys.addEventListener("keydown", onKey, true);
    session = own;
    const events = deps.channel<DictationEvent>((message) => handle(own, message));
    try {
      await deps.invoke("dictation_start", { events });
    } catch (e) {
      end(own, errorText(e));
      return;
    }
    if (own.ended) return;
    own.stop = () => void deps.invoke("dictation_stop").catch(() => {});
    set({ dictating: true, status: null });
    if (own.stopWanted) own.stop();
  }

  function stopDictation() {
    if (!session) return;
    if (session.stop) session.stop();
    else session.stopWanted = true;
  }

  function finish(): Promise<void> {
    const own = session;
    if (!own) return Promise.resolve();
    stopDictation();
    return new Promise((resolve) => {
      const late = setTimeout(() => end(own), finishWait);
      own.onEnd.push(() => {
        clearTimeout(late);
        resolve();
      });
    });
  }

  async function takeDictation() {
    let pending: unknown;
    try {
      pending = await deps.invoke("quick_take_dictate");
    } catch {
      return;
    }
    if (pending !== true) return;
    if (session) {
      stopDictation();
      return;
    }
    if (starting) {
      stopEarly = true;
      return;
    }
    await deps.startNew();
    await startDictation();
  }

  async function downloadModel() {
    const offer = get().offer;
    if (!offer || downloading) return;
    downloading = true;
    set({ offer: { bytes: offer.bytes, done: 0, total: 0 } });
    const progress = deps.channel<unknown>((message) => {
      const current = get().offer;
      if (!current || !Array.isArray(message) || message.length !== 2) return;
      set({ offer: { bytes: current.bytes, done: Number(message[0]), total: Number(message[1]) } });
    });
    try {
      await deps.invoke("dictation_download", { progress });
    } catch (e) {
      set({ offer: null });
      showError(downloadFailed + errorText(e));
      return;
    } finally {
      downloading = false;
    }
    set({ offer: null });
    await startDictation();
  }

  return {
    attachEditor(e) {
      editor = e;
    },
    startDictation,
    stopDictation,
    finish,
    takeDictation,
    downloadModel,
    level: () => level,
    dispose() {
      const own = session;
      if (!own) return;
      void deps.invoke("dictation_stop").catch(() => {});
      end(own);
    },
  };
}
