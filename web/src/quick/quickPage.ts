import { createStore, type StoreApi } from "zustand/vanilla";
import type { Invoke } from "../shared/commands";
import type { PersistedStore } from "../shared/persistedStore";
import { dailyEntry, dailyTarget, withMd, withoutMd } from "./daily";
import type { DailyDraft } from "./dailyDraft";
import type { Creating, UnsavedNote, UnsavedStore } from "./unsavedNote";
import { parseResting, type RestingPage } from "./restingPage";
import { formatDate } from "./formatDate";
import { noteSettings } from "./noteSettings";
import { errorText } from "./errorText";
import { blank, composeNote, deriveTitle, deriveTitleOfLines, linesOf, splitNote } from "./noteText";
import type { NoteSettings } from "./noteSettings";
import type { EditorText, Mode, QuickState, Route, SavedNote } from "./pageState";
import { withoutTemplates, type Listed } from "./recent";
import { createSaveQueue } from "./saveQueue";
import { fillTemplate } from "./templates";

export const noteMode: Mode = { kind: "note" };
export const dailyMode: Mode = { kind: "daily" };

export function modeLabel(mode: Mode): string {
  return mode.kind === "note" ? "New note" : mode.kind === "daily" ? "Daily note" : mode.name;
}

/** What the page needs of its editor. */
export interface EditorPort {
  text(): string;
  /** Replaces the whole text; the change comes back through `textChanged` with this route. */
  replace(text: string, route: Route): void;
  focus(): void;
}

/** A text as an `EditorText`, for changes that do not come from the editor. */
export function plainText(text: string): EditorText {
  return { toString: () => text, lines: () => linesOf(text) };
}

export interface QuickPageDeps {
  invoke: Invoke;
  now(): Date;
  draft: PersistedStore<DailyDraft>;
  /** The note not saved yet, kept across closed windows, restarts and crashes. */
  unsaved: PersistedStore<UnsavedStore>;
}

export type SaveResult = { ok: true; path: string } | { ok: false; error: string } | null;

export const autosaveDelay = 800;
/** How soon a change of the note is put into local storage. */
export const keepDelay = 300;
/** How long closing the window waits for the save it started before hiding the window. */
export const closeWait = 1000;
export const restartedText = "The page stopped unexpectedly and was reloaded";
/** Shown while a save has waited longer than `savingDelay` for the engine. */
export const savingText = "Saving…";
export const savingDelay = 1000;
/** Shown, before the save's error, when New note cannot go ahead because the note is not saved. */
export const newNoteRefused = "Not saved, so no new note: ";
/** The waits before the autosave tries a failed save again: doubling from the first, up to the last. */
export const retryFirst = 2000;
export const retryMost = 30000;
/**
 * How many times leaving a note saves it again for what was typed while its last save ran,
 * before the page gives up leaving it (the note then stays, and its autosave goes on).
 */
export const leaveRounds = 5;

/** The text after a leading run of blank lines. */
const afterBlankLines = (text: string) => text.replace(/^\s*\n/, "");
export const refusedCycle = "Already saved as a note: start a new one to change its template";

const blankLines = (lines: Iterable<string>) => {
  for (const line of lines) if (/\S/.test(line)) return false;
  return true;
};

/**
 * The note being written. Saves hold on to the note they were asked for, so a save that runs
 * after the page moved on to another note still writes to its own note, never to the next one.
 */
interface NoteSlot {
  saved: SavedNote | null;
  /** A note created for this slot whose front matter could not be read back yet. */
  created?: string;
  /** The title field and the text as the last successful save of this slot wrote them. */
  savedAs?: { title: string; text: string };
  /** A create that was asked and never answered with success: the engine may have made it. */
  creating?: Creating;
}

/** What the page needs of the dictation controls. */
export interface DictationPort {
  /** Stops a running session and settles once its last words are in the editor. */
  finish(): Promise<void>;
}

export interface QuickPage {
  store: StoreApi<QuickState>;
  attachEditor(editor: EditorPort | null): void;
  attachDictation(dictation: DictationPort | null): void;
  shownMode(): Mode;
  /** A change of the editor's text; `route` is given for a text the page put there itself. */
  textChanged(text: EditorText, route?: Route): void;
  setTitle(title: string): void;
  scheduleAutosave(): void;
  autosave(force: boolean): Promise<SaveResult>;
  loadContext(): Promise<void>;
  loadRecent(): void;
  save(): Promise<void>;
  cycle(): Promise<void>;
  startNew(): Promise<void>;
  close(): Promise<void>;
  resetNote(): void;
  toggleSidebar(): void;
  setSearch(text: string): void;
  openRecent(record: Listed): Promise<void>;
  /**
   * The tray is about to end: the note is kept in local storage, the pending autosave runs at
   * once, and the promise settles when every save queued so far has settled.
   */
  flush(): Promise<void>;
  /** The page goes away or is hidden: the note is kept and the pending autosave runs now. */
  leave(): void;
  /** Asks the host whether it reloaded the page after its web process ended, and says so. */
  takeRestarted(): Promise<void>;
  /**
   * The host will load the page afresh while its window is hidden: as `flush`, and then the page
   * as it stands, for the page loaded in its place; null while dictation runs or the speech model
   * downloads (the page must not go then).
   */
  rest(): Promise<RestingPage | null>;
  /** Takes back the page that the host kept when it loaded this one in its place. */
  takeRest(): Promise<void>;
  /** Runs the pending autosave (never cancels it) and keeps the note in local storage. */
  dispose(): void;
}

export function createQuickPage(deps: QuickPageDeps): QuickPage {
  const store = createStore<QuickState>()(() => ({
    modes: [noteMode, dailyMode],
    modeIndex: 0,
    title: "",
    editorBlank: true,
    editorTitle: "",
    saved: null,
    templateFrontMatter: "",
    templateBody: "",
    editing: null,
    settings: null,
    status: null,
    sidebarOpen: false,
    search: "",
    recent: [],
    dictating: false,
    offer: null,
  }));
  const get = store.getState;
  const set = store.setState;
  const queue = createSaveQueue();
  let editor: EditorPort | null = null;
  let dictation: DictationPort | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let slot: NoteSlot = { saved: null };
  // The editor's text as of its last change, read when there is no editor to ask.
  let lastText: EditorText = plainText("");
  let keepTimer: ReturnType<typeof setTimeout> | null = null;
  let restored = false;
  // Failed saves in a row; the autosave tries again after a wait that grows with them.
  let failures = 0;
  // Daily adds queued and not finished: the editor text they cover between them, and whether
  // one of them failed (the adds queued behind a failed one leave their words in the editor).
  let adds = { count: 0, covered: "", failed: false };
  // New note, opening a recent note or a cycle is waiting for the host: what it does next decides
  // where the keys typed meanwhile go, so the autosave waits until it is done.
  let moving = 0;

  const shownMode = (): Mode => {
    const { modes, modeIndex } = get();
    return modes[modeIndex] ?? modes[0];
  };
  const isDaily = () => shownMode().kind === "daily";
  const status = (text: string, error = false) => set({ status: { text, error } });
  /** A save's own news: it never replaces a held error. */
  const saveNews = (text: string) => {
    if (!get().status?.held) status(text);
  };
  /** The person changed the note: a held error shows on, and the next save may replace it. */
  const letGo = () => {
    const shown = get().status;
    if (shown?.held) set({ status: { text: shown.text, error: shown.error } });
  };
  const text = () => (editor ? editor.text() : lastText.toString());

  function newSlot(saved: SavedNote | null) {
    slot = { saved };
    set({ saved });
    keepSoon();
  }

  /** The note as local storage keeps it, or null when nothing of it waits to be saved. */
  function unsavedNote(): UnsavedNote | null {
    const s = get();
    const body = text();
    const own = slot;
    if (own.savedAs && own.savedAs.text === body && own.savedAs.title === s.title) return null;
    if (!own.saved && own.created === undefined) {
      // Nothing written, or only a template's body that nobody touched.
      if (blank(s.title) && (blank(body) || body === s.templateBody)) return null;
    }
    return noteRecord(own, body);
  }

  /** The note being edited, as a record that another page can take up. */
  function noteRecord(own: NoteSlot, body: string): UnsavedNote {
    const s = get();
    return {
      title: s.title,
      text: body,
      saved: own.saved,
      created: own.created ?? null,
      creating: own.creating ?? null,
      editing: s.editing,
      templateFrontMatter: s.templateFrontMatter,
    };
  }

  /** Puts the note (or, in the daily mode, the draft) into local storage now. */
  function keepNow() {
    if (keepTimer !== null) clearTimeout(keepTimer);
    keepTimer = null;
    if (isDaily()) {
      const body = text();
      if (deps.draft.getState().text !== body) deps.draft.setState({ text: body });
      if (deps.unsaved.getState().note !== null) deps.unsaved.setState({ note: null });
      return;
    }
    const note = unsavedNote();
    if (note === null && deps.unsaved.getState().note === null) return;
    deps.unsaved.setState({ note });
  }

  /** Puts the note into local storage shortly: a burst of keys costs one write. */
  function keepSoon() {
    if (keepTimer !== null) return;
    keepTimer = setTimeout(keepNow, keepDelay);
  }

  /** Brings back a note that an earlier page kept and never saved. */
  function restore() {
    const note = deps.unsaved.getState().note;
    if (!note || !editor || editor.text() !== "" || isDaily()) return;
    slot = note.created !== null && !note.saved ? { saved: null, created: note.created } : { saved: note.saved };
    if (!note.saved && note.creating) slot.creating = note.creating;
    set({
      saved: note.saved,
      title: note.title,
      editing: note.editing,
      templateFrontMatter: note.templateFrontMatter,
    });
    // By the autosave's usual rules: a note with a title is saved 800 ms later, one without is not.
    putText(note.text, "autosave");
  }

  /** Puts a text into the editor on the page's behalf, routed as given. */
  function putText(value: string, route: Route) {
    if (!editor) return;
    if (editor.text() === value) {
      if (route === "autosave") scheduleAutosave();
      return;
    }
    editor.replace(value, route);
  }

  function textChanged(value: EditorText, pageRoute?: Route) {
    lastText = value;
    set({ editorBlank: blankLines(value.lines()), editorTitle: deriveTitleOfLines(value.lines()) });
    if (pageRoute === undefined) letGo();
    const route = pageRoute ?? (isDaily() ? "daily" : "autosave");
    if (route === "daily") deps.draft.setState({ text: value.toString() });
    else if (route === "autosave") scheduleAutosave();
    if (route !== "daily") keepSoon();
  }

  /**
   * Runs a save or an add through the one save queue. One that waits longer than a second says
   * "Saving…" until it is done.
   */
  function enqueue<T>(job: () => Promise<T>): Promise<T> {
    const late = setTimeout(() => saveNews(savingText), savingDelay);
    return queue.run(job).finally(() => clearTimeout(late));
  }

  /**
   * Shows that a save succeeded, from inside the save. While another save waits behind it, not
   * every word is saved yet: "Saving…" then, and the last save says where it saved.
   */
  function savedStatus(text: string) {
    saveNews(queue.pending() > 1 ? savingText : text);
  }

  function cancelTimer() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  /** Runs the pending autosave now, if there is one. */
  function runPending(): Promise<SaveResult> {
    if (timer === null) return Promise.resolve(null);
    return autosave(false);
  }

  function scheduleAutosave() {
    startTimer(autosaveDelay);
  }

  /** The pending autosave, `wait` ms from now; put off while the page moves to another note or mode. */
  function startTimer(wait: number) {
    cancelTimer();
    timer = setTimeout(() => {
      timer = null;
      if (moving > 0) startTimer(autosaveDelay);
      else void autosave(false);
    }, wait);
  }

  async function autosave(force: boolean): Promise<SaveResult> {
    cancelTimer();
    if (isDaily()) return null;
    const s = get();
    const body = text();
    const fieldTitle = s.title.trim();
    const title = fieldTitle || deriveTitle(body) || (force ? "Untitled" : "");
    const own = slot;
    if (!own.saved && own.created === undefined && (title === "" || (blank(body) && blank(s.title)))) return null;
    const frontMatter = s.templateFrontMatter;
    const result = await enqueue(() => runSave(own, title, body, frontMatter, s.title));
    if (result?.ok) failures = 0;
    else if (result && own === slot && timer === null) {
      // No change came meanwhile to try again: the autosave tries by itself, ever less often.
      const wait = Math.min(retryFirst * 2 ** failures, retryMost);
      failures++;
      startTimer(wait);
    }
    return result;
  }

  async function runSave(
    own: NoteSlot,
    title: string,
    body: string,
    templateFrontMatter: string,
    fieldTitle: string,
  ): Promise<SaveResult> {
    try {
      if (!own.saved && own.created === undefined && own.creating) {
        // A create asked before never answered (the engine was slow, the page went away): when
        // the engine made that note after all, this save writes it rather than make another.
        const found = await createdBefore(own.creating);
        own.creating = undefined;
        if (found) {
          own.saved = found;
          if (own === slot) set({ saved: found });
        }
      }
      if (own.saved) {
        const note = own.saved;
        const noteText = composeNote({ frontmatter: note.frontmatter, title: title || "Untitled", body });
        await deps.invoke("quick_write", { path: note.path, text: noteText });
      } else if (own.created !== undefined) {
        // The note exists but its front matter was not read back: read it now and write the
        // note, rather than create a second one.
        const path = own.created;
        const read = await deps.invoke("quick_read", { path });
        const frontmatter = splitNote(read ?? "").frontmatter;
        const noteText = composeNote({ frontmatter, title: title || "Untitled", body });
        await deps.invoke("quick_write", { path, text: noteText });
        own.saved = { path, frontmatter };
        own.created = undefined;
        if (own === slot) set({ saved: own.saved });
      } else {
        const noteText = composeNote({ frontmatter: templateFrontMatter, title, body });
        own.creating = { title, body };
        if (own === slot) keepNow();
        const path = await deps.invoke("quick_create", { dir: "", title, text: noteText });
        own.creating = undefined;
        own.created = path;
        const read = await deps.invoke("quick_read", { path });
        own.saved = { path, frontmatter: splitNote(read ?? "").frontmatter };
        own.created = undefined;
        if (own === slot) set({ saved: own.saved });
      }
      own.savedAs = { title: fieldTitle, text: body };
      if (own === slot) keepNow();
      savedStatus("Saved to " + withoutMd(own.saved!.path));
      return { ok: true, path: own.saved!.path };
    } catch (e) {
      const error = errorText(e);
      status(error, true);
      return { ok: false, error };
    }
  }

  /** The note a create of this title and body made, when the engine has it under the title's name. */
  async function createdBefore(asked: Creating): Promise<SavedNote | null> {
    const path = withMd(asked.title);
    const read = await deps.invoke("quick_read", { path });
    if (read === null || read === undefined) return null;
    const parts = splitNote(read);
    if (parts.title !== asked.title || parts.body.trimEnd() !== asked.body.trimEnd()) return null;
    return { path, frontmatter: parts.frontmatter };
  }

  function loadRecent() {
    deps
      .invoke("quick_list", { dir: "", limit: 60 })
      .then((list) => {
        if (!Array.isArray(list)) return;
        set({ recent: withoutTemplates(list, get().settings?.templatesFolder) });
      })
      .catch(() => {});
  }

  async function loadContext() {
    try {
      const context = await deps.invoke("quick_context");
      const settings = noteSettings(context?.notes ?? null);
      set({ settings });
      let templates: Listed[] = [];
      if (settings.templatesFolder !== "") {
        templates = await deps.invoke("quick_list", { dir: settings.templatesFolder, limit: 50 });
      }
      const dailyTemplate = withMd(settings.dailyTemplate);
      const compare = new Intl.Collator().compare;
      const templateModes: Mode[] = templates
        .filter((t) => t.path !== dailyTemplate)
        .sort((a, b) => compare(a.title, b.title))
        .map((t) => ({ kind: "template", path: t.path, name: t.title }));
      set({ modes: [noteMode, dailyMode, ...templateModes] });
    } catch (e) {
      status(errorText(e), true);
    }
    loadRecent();
    editor?.focus();
  }

  /**
   * Clears the note after a save. Whatever was typed while that save ran is kept: the page never
   * empties words that the save did not take (the autosave that the change scheduled writes them).
   */
  function clearSaved(savedText: string, savedTitle: string) {
    if (text() === savedText && get().title === savedTitle) resetNote();
  }

  /** Takes the words an add took off the front of the editor; what was typed after them stays. */
  function clearAdded(part: string) {
    if (adds.covered.startsWith(part)) adds.covered = afterBlankLines(adds.covered.slice(part.length));
    const now = text();
    if (!isDaily()) {
      // New note left the daily words in the draft: the words this add took leave it too.
      const draft = deps.draft.getState().text;
      if (draft.startsWith(part)) deps.draft.setState({ text: afterBlankLines(draft.slice(part.length)) });
      if (now === part && blank(get().title)) resetNote();
      return;
    }
    if (!now.startsWith(part)) return;
    const rest = afterBlankLines(now.slice(part.length));
    resetNote();
    if (rest !== "") putText(rest, "daily");
  }

  /** Starts a blank note, or one holding `kept`: words typed for it before it began. */
  function resetNote(wasDaily = isDaily(), kept = "") {
    newSlot(null);
    set({ editing: null, templateFrontMatter: "", templateBody: "", title: "" });
    putText(kept, wasDaily ? "daily" : "autosave");
    if (wasDaily) deps.draft.setState({ text: "" });
    keepNow();
  }

  /**
   * A running dictation session is stopped and its last words are let in before the page takes
   * the note away from the editor: else they would be written again into the next note.
   */
  async function dictationDone() {
    if (dictation) await dictation.finish();
  }

  async function save() {
    if (!get().settings) return;
    await dictationDone();
    const s = get();
    const settings = s.settings;
    if (!settings) return;
    const body = text();
    if (isDaily()) {
      await add(settings, body);
      return;
    }
    if (blank(body) && blank(s.title) && !slot.saved && slot.created === undefined) return;
    const title = s.title;
    const result = await autosave(true);
    // A failed save keeps the note in the editor, its error shown, so nothing typed is lost.
    if (result?.ok) {
      clearSaved(body, title);
      status("Saved " + withoutMd(result.path));
    }
    loadRecent();
  }

  /**
   * Adds the editor's text to the daily note, through the save queue behind every save and add
   * asked for before it. Words that an add still waiting has taken are not taken again.
   */
  async function add(settings: NoteSettings, body: string) {
    const now = deps.now();
    const part = adds.count > 0 && body.startsWith(adds.covered) ? afterBlankLines(body.slice(adds.covered.length)) : body;
    const entry = dailyEntry(part, formatDate(now, settings.timeFormat));
    if (entry === null) return;
    adds.count++;
    adds.covered = body;
    const run = adds;
    await enqueue(async () => {
      try {
        if (run.failed) return;
        let template: string | null = null;
        if (settings.dailyTemplate !== "") {
          template = (await deps.invoke("quick_read", { path: withMd(settings.dailyTemplate) })) ?? null;
        }
        const target = dailyTarget(now, settings, template);
        await deps.invoke("quick_append", { path: target.path, newNote: target.newNote, entry });
        clearAdded(part);
        status("Added to " + withoutMd(target.path));
      } catch (e) {
        run.failed = true;
        status(errorText(e), true);
      } finally {
        run.count--;
        if (run.count === 0 && adds === run) adds = { count: 0, covered: "", failed: false };
      }
    });
  }

  async function cycle() {
    const s = get();
    if (s.saved || s.editing || slot.created !== undefined) {
      status(refusedCycle);
      return;
    }
    const target = (s.modeIndex + 1) % s.modes.length;
    const targetMode = s.modes[target];
    const fromDaily = isDaily();
    const route: Route = fromDaily ? "none" : "autosave";
    // Decided on the text as it stands when a body would replace it: keys typed while the
    // template is read stay.
    const untouched = () => {
      const body = text();
      return blank(body) || body === get().templateBody;
    };
    set({ templateFrontMatter: "" });
    if (targetMode.kind === "template" && s.settings) {
      let read: string | null;
      moving++;
      try {
        read = await deps.invoke("quick_read", { path: targetMode.path });
      } catch {
        // The mode stays; the daily draft keeps its text.
        return;
      } finally {
        moving--;
      }
      if (fromDaily) deps.draft.setState({ text: "" });
      if (read !== null && read !== undefined) {
        const settings = s.settings;
        const title = get().title.trim() === "" ? "Untitled" : get().title;
        const parts = splitNote(fillTemplate(read, title, deps.now(), settings.dateFormat, settings.timeFormat));
        set({ templateFrontMatter: parts.frontmatter });
        if (untouched()) {
          set({ templateBody: parts.body });
          putText(parts.body, route);
        }
      }
    } else if (fromDaily) {
      deps.draft.setState({ text: "" });
    }
    if (targetMode.kind !== "template" && untouched() && get().templateBody !== "") {
      set({ templateBody: "" });
      putText("", route);
    }
    const draft = deps.draft.getState().text;
    if (targetMode.kind === "daily" && draft !== "") {
      // The draft's words come back; words carried in from the note follow them, as the daily
      // mode keeps one text and the draft would else be overwritten by the carried words.
      putText(untouched() ? draft : `${draft.trimEnd()}\n\n${text()}`, route);
    }
    set({ modeIndex: target, status: null });
    // Words carried from one mode into the next are kept as the new mode keeps its text: the
    // daily draft was emptied above, and no change of the editor follows to store them.
    keepNow();
  }

  async function startNew() {
    await dictationDone();
    const own = slot;
    moving++;
    try {
      // The note being left is saved even without a title of its own ("Untitled", as Save does):
      // emptying the editor must never drop words that no note holds. Keys typed while it is
      // saved at the end of its text are the next note's; any other change goes into the note
      // being left, which is saved again until the editor holds what was saved.
      let next: string | null = null;
      for (let round = 0; next === null; round++) {
        if (round === leaveRounds) return;
        const asked = { title: get().title, text: text() };
        const result = await autosave(true);
        if (result?.ok === false) {
          status(newNoteRefused + result.error, true);
          return;
        }
        // Another action moved the page on meanwhile: the editor is no longer this note's.
        if (slot !== own) return;
        const now = text();
        if (get().title === asked.title && now.startsWith(asked.text)) next = afterBlankLines(now.slice(asked.text.length));
      }
      // Words of the daily mode that were not added yet stay in the daily draft, which brings
      // them back with that mode: no note holds them, so emptying it would drop them.
      set({ modeIndex: 0 });
      resetNote(false, next);
      editor?.focus();
    } finally {
      moving--;
    }
  }

  async function close() {
    keepNow();
    // The window hides once the save is done, or after a second at most: a save the engine is
    // slow to answer goes on while the window is hidden, and the note is kept meanwhile.
    const saving = autosave(false);
    let waited: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([saving, new Promise((resolve) => (waited = setTimeout(resolve, closeWait)))]);
    clearTimeout(waited);
    await deps.invoke("quick_hide").catch(() => {});
  }

  async function flush() {
    keepNow();
    await runPending();
    await queue.idle();
  }

  function leave() {
    keepNow();
    void runPending();
  }

  async function takeRestarted() {
    // A host that does not know the command yet answers with an error: nothing to say then.
    const restarted = await deps.invoke("quick_take_restarted").catch(() => false);
    // Held like a dictation error: the restored note's own autosave must not wipe it at once.
    if (restarted === true) set({ status: { text: restartedText, error: true, held: true } });
  }

  async function rest(): Promise<RestingPage | null> {
    const busy = () => get().dictating || get().offer?.done !== undefined;
    if (busy()) return null;
    await flush();
    const s = get();
    if (busy()) return null;
    const own = slot;
    const body = text();
    return {
      note: noteRecord(own, body),
      savedAs: own.savedAs ?? null,
      modes: s.modes,
      modeIndex: s.modeIndex,
      templateBody: s.templateBody,
      sidebarOpen: s.sidebarOpen,
      search: s.search,
      status: s.status,
    };
  }

  async function takeRest() {
    // A host that does not know the command yet answers with an error: nothing to take then.
    const resting = parseResting(await deps.invoke("quick_take_rest").catch(() => null));
    if (!resting || !editor) return;
    const { note } = resting;
    slot = { saved: note.saved };
    if (note.created !== null && !note.saved) slot.created = note.created;
    if (note.creating && !note.saved) slot.creating = note.creating;
    if (resting.savedAs) slot.savedAs = resting.savedAs;
    const modeIndex = Math.min(resting.modeIndex, resting.modes.length - 1);
    set({
      modes: resting.modes,
      modeIndex,
      saved: note.saved,
      title: note.title,
      editing: note.editing,
      templateFrontMatter: note.templateFrontMatter,
      templateBody: resting.templateBody,
      sidebarOpen: resting.sidebarOpen,
      search: resting.search,
      status: resting.status,
    });
    // What a note kept from an earlier page scheduled is decided anew: words that the last save
    // wrote are not written again, others are saved by the autosave's usual rules.
    cancelTimer();
    const written = resting.savedAs?.text === note.text && resting.savedAs.title === note.title;
    const route: Route = isDaily() || written ? "none" : "autosave";
    if (editor.text() === note.text) {
      if (route === "autosave") scheduleAutosave();
      keepNow();
    } else {
      editor.replace(note.text, route);
    }
  }

  /**
   * Saves the note being left until the editor holds what was saved: keys typed while a save
   * runs are saved by the next. Words that no note holds are saved even without a title of their
   * own ("Untitled"), as New note does. False when a save failed (its error shows), the page
   * moved on to another note meanwhile, or the note kept changing; the note then stays.
   */
  async function saveLeft(own: NoteSlot): Promise<boolean> {
    for (let round = 0; ; round++) {
      if (slot !== own) return false;
      // Daily text is never saved: the draft holds every change.
      if (isDaily() || unsavedNote() === null) return true;
      if (round === leaveRounds) return false;
      if ((await autosave(true))?.ok === false) return false;
    }
  }

  async function openRecent(record: Listed) {
    await dictationDone();
    const own = slot;
    moving++;
    try {
      if ((await autosave(false))?.ok === false) return;
      let read: string | null;
      try {
        read = await deps.invoke("quick_read", { path: record.path });
      } catch (e) {
        status(errorText(e), true);
        return;
      }
      if (read === null || read === undefined) {
        loadRecent();
        return;
      }
      // The note being left must be safe before another one replaces it, with the keys typed
      // into it while it was saved and while the next one was read.
      if (!(await saveLeft(own))) return;
      open(record, read);
    } finally {
      moving--;
    }
  }

  function open(record: Listed, read: string) {
    const parts = splitNote(read, record.title);
    const route: Route = isDaily() ? "none" : "autosave";
    newSlot({ path: record.path, frontmatter: parts.frontmatter });
    set({
      templateFrontMatter: "",
      templateBody: "",
      modeIndex: 0,
      editing: record.path,
      title: parts.title,
      status: null,
    });
    putText(parts.body, route);
    editor?.focus();
  }

  return {
    store,
    attachDictation(d) {
      dictation = d;
    },
    attachEditor(e) {
      editor = e;
      if (e && !restored) {
        restored = true;
        restore();
      }
    },
    shownMode,
    textChanged,
    setTitle(title) {
      set({ title });
      letGo();
      scheduleAutosave();
      keepSoon();
    },
    scheduleAutosave,
    autosave,
    loadContext,
    loadRecent,
    save,
    cycle,
    startNew,
    close,
    resetNote: () => resetNote(),
    toggleSidebar: () => set({ sidebarOpen: !get().sidebarOpen }),
    setSearch: (search) => set({ search }),
    openRecent,
    flush,
    leave,
    takeRestarted,
    rest,
    takeRest,
    dispose: leave,
  };
}
