import { EditorSelection } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createStore } from "zustand/vanilla";
import {
  createDictation,
  dictatedText,
  downloadFailed,
  downloadPercent,
  offerText,
  stopsSession,
  type DictationEvent,
} from "./dictation";
import { createEditor, dictationTarget } from "./editor";
import type { QuickState } from "./pageState";
import { Failure, FakeHost } from "./testHost";

// jsdom measures no text; the editor's selection drawing asks for rectangles all the same.
Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

const installed = { available: true, reason: null, model_installed: true, model_bytes: 190098681 };
const missing = { ...installed, model_installed: false };
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

let views: EditorView[] = [];
afterEach(() => {
  for (const view of views) view.destroy();
  views = [];
});

function setup(doc = "", selection?: { anchor: number; head?: number }) {
  const host = new FakeHost();
  const store = createStore<QuickState>()(() => ({ dictating: false, offer: null, status: null }) as unknown as QuickState);
  const noop = () => {};
  let closed = 0;
  let changes = 0;
  const view = createEditor({
    parent: document.body.appendChild(document.createElement("div")),
    actions: {
      save: noop,
      cycle: noop,
      close: () => closed++,
      toggleSidebar: noop,
      startNew: noop,
      focusTitle: () => false,
      dictating: () => store.getState().dictating,
    },
    onChange: () => changes++,
  });
  views.push(view);
  view.dispatch({ changes: { from: 0, insert: doc }, selection: selection ?? { anchor: doc.length } });
  let newNotes = 0;
  const dictation = createDictation({
    invoke: host.invoke,
    channel: host.channel,
    store,
    startNew: async () => {
      newNotes++;
      view.dispatch({ changes: { from: 0, to: view.state.doc.length }, selection: EditorSelection.cursor(0) });
    },
  });
  dictation.attachEditor(dictationTarget(view));
  host.script("dictation_status", installed);
  const send = (message: DictationEvent, channel = host.channels.length - 1) => host.channels[channel](message);
  const key = (init: KeyboardEventInit) => {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    view.contentDOM.dispatchEvent(event);
    return event;
  };
  return {
    host,
    store,
    view,
    dictation,
    send,
    key,
    doc: () => view.state.doc.toString(),
    closed: () => closed,
    newNotes: () => newNotes,
    changes: () => changes,
  };
}

describe("texts", () => {
  it.each([
    [190098681, "Dictation needs a speech model (190 MB, once, stays on this device)."],
    [1_499_999, "Dictation needs a speech model (1 MB, once, stays on this device)."],
  ])("offers %i bytes as %s", (bytes, text) => {
    expect(offerText(bytes)).toBe(text);
  });

  it.each([
    [{ bytes: 200, done: 0, total: 0 }, 0],
    [{ bytes: 200, done: 50, total: 0 }, 25],
    [{ bytes: 200, done: 50, total: 100 }, 50],
    [{ bytes: 190098681, done: 190098681, total: 190098681 }, 100],
    [{ bytes: 3, done: 2, total: 3 }, 67],
  ])("the download of %j shows %i %", (offer, percent) => {
    expect(downloadPercent(offer)).toBe(percent);
  });

  it.each([
    ["hello", "wor", "hello wor"],
    ["hello world", "", "hello world"],
    ["", "wor", "wor"],
    ["", "", ""],
  ])("joins %j and %j as %j", (committed, partial, text) => {
    expect(dictatedText(committed, partial)).toBe(text);
  });

  it.each([
    [{ key: "Escape" }, true],
    [{ key: "a" }, true],
    [{ key: "A" }, true],
    [{ key: " " }, true],
    [{ key: "." }, true],
    [{ key: "7" }, true],
    [{ key: "é" }, true],
    [{ key: "a", ctrlKey: true }, false],
    [{ key: "a", metaKey: true }, false],
    [{ key: "Enter" }, false],
    [{ key: "ArrowLeft" }, false],
    [{ key: "Shift" }, false],
    [{ key: "Backspace" }, false],
  ])("the key %j stops a session: %s", (key, stops) => {
    expect(stopsSession({ ctrlKey: false, metaKey: false, ...key })).toBe(stops);
  });
});

describe("a session", () => {
  it.each([
    ["Hello", undefined, "Hello hello wor"],
    ["Hello ", undefined, "Hello hello wor"],
    ["Line\n", undefined, "Line\nhello wor"],
    ["", undefined, "hello wor"],
    ["one two three", { anchor: 4, head: 7 }, "one hello wor three"],
    ["(x)", { anchor: 1, head: 2 }, "( hello wor)"],
  ])("in %j at %j fills one span: %j", async (doc, selection, expected) => {
    const s = setup(doc, selection);
    await s.dictation.startDictation();
    s.send({ kind: "text", committed: "hello", partial: "wor" });
    expect(s.doc()).toBe(expected);
    expect(s.view.state.selection.main.head).toBe(expected.indexOf("wor") + 3);
  });

  it("rewrites the whole span with each text message and ends on end", async () => {
    const s = setup("Note:");
    await s.dictation.startDictation();
    expect(s.host.names()).toEqual(["dictation_status", "dictation_start"]);
    expect(s.host.calls[1].args).toEqual({ events: { __channel: 1 } });
    expect(s.store.getState().dictating).toBe(true);
    s.send({ kind: "level", value: 0.4 });
    expect(s.dictation.level()).toBe(0.4);
    s.send({ kind: "text", committed: "hello", partial: "wor" });
    s.send({ kind: "text", committed: "hello world", partial: "" });
    expect(s.doc()).toBe("Note: hello world");
    s.send({ kind: "text", committed: "", partial: "" });
    expect(s.doc()).toBe("Note:");
    s.send({ kind: "text", committed: "hello world.", partial: "" });
    s.send({ kind: "end" });
    expect(s.store.getState().dictating).toBe(false);
    s.send({ kind: "text", committed: "late", partial: "" });
    expect(s.doc()).toBe("Note: hello world.");
  });

  it("leaves the editor alone when a text message brings the same words again", async () => {
    const s = setup("Note:");
    await s.dictation.startDictation();
    const before = s.changes();
    s.send({ kind: "text", committed: "", partial: "hello" });
    expect(s.changes()).toBe(before + 1);
    for (let pass = 0; pass < 5; pass++) s.send({ kind: "text", committed: "", partial: "hello" });
    s.send({ kind: "text", committed: "hello", partial: "" });
    expect(s.changes()).toBe(before + 1);
    s.send({ kind: "text", committed: "hello", partial: "world" });
    expect(s.changes()).toBe(before + 2);
    expect(s.doc()).toBe("Note: hello world");
  });

  it("finish stops the session and settles once its last words are in", async () => {
    const s = setup();
    await s.dictation.startDictation();
    s.send({ kind: "text", committed: "", partial: "hello from" });
    let finished = false;
    const finishing = s.dictation.finish().then(() => (finished = true));
    await flush();
    expect(s.host.names().at(-1)).toBe("dictation_stop");
    expect(finished).toBe(false);
    s.send({ kind: "text", committed: "hello from the tray.", partial: "" });
    s.send({ kind: "end" });
    await finishing;
    expect(s.doc()).toBe("hello from the tray.");
    await s.dictation.finish();
  });

  it("finish lets go of a session whose host never ends it, which then writes no more", async () => {
    vi.useFakeTimers();
    try {
      const s = setup();
      await s.dictation.startDictation();
      s.send({ kind: "text", committed: "", partial: "hello" });
      let finished = false;
      void s.dictation.finish().then(() => (finished = true));
      await vi.advanceTimersByTimeAsync(9999);
      expect(finished).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(finished).toBe(true);
      expect(s.store.getState().dictating).toBe(false);
      s.send({ kind: "text", committed: "hello again", partial: "" });
      expect(s.doc()).toBe("hello");
    } finally {
      vi.useRealTimers();
    }
  });

  it("ends on an error message with its text, and ignores the end that follows", async () => {
    const s = setup();
    await s.dictation.startDictation();
    s.send({ kind: "error", message: "couldn't load the speech model: bad magic" });
    expect(s.store.getState()).toMatchObject({
      dictating: false,
      status: { text: "couldn't load the speech model: bad magic", error: true },
    });
    s.send({ kind: "text", committed: "late", partial: "" });
    s.send({ kind: "end" });
    expect(s.doc()).toBe("");
  });

  it("shows a failed start as an error and removes its keys", async () => {
    const s = setup("Hi");
    s.host.script("dictation_start", new Failure("no microphone found"));
    await s.dictation.startDictation();
    expect(s.store.getState()).toMatchObject({ dictating: false, status: { text: "no microphone found", error: true } });
    s.key({ key: "Escape" });
    expect(s.closed()).toBe(1);
    expect(s.host.names()).not.toContain("dictation_stop");
  });

  it("asks for the model's state until it has been seen installed, then never again", async () => {
    const s = setup();
    await s.dictation.startDictation();
    s.send({ kind: "end" });
    await s.dictation.startDictation();
    expect(s.host.names()).toEqual(["dictation_status", "dictation_start", "dictation_start"]);
  });

  it("shows a failed status as an error and starts nothing", async () => {
    const s = setup();
    s.host.script("dictation_status", new Failure("dictation is off"));
    await s.dictation.startDictation();
    expect(s.store.getState().status).toEqual({ text: "dictation is off", error: true, held: true });
    expect(s.host.names()).toEqual(["dictation_status"]);
  });
});

describe("the person's own edits during a session", () => {
  type Setup = ReturnType<typeof setup>;
  /** The person at the keyboard: keys go through the editor's own handlers, typed text as typing puts it in. */
  const person = (s: Setup) => ({
    click: (pos: number, head = pos) => s.view.dispatch({ selection: { anchor: pos, head }, userEvent: "select.pointer" }),
    press: (key: string) => s.key({ key }),
    typed: false,
    type(text: string) {
      this.typed = true;
      for (const ch of text) {
        if (!s.key({ key: ch }).defaultPrevented) s.view.dispatch({ ...s.view.state.replaceSelection(ch), userEvent: "input.type" });
      }
    },
    paste(text: string) {
      s.key({ key: "v", ctrlKey: true });
      s.view.dispatch({ ...s.view.state.replaceSelection(text), userEvent: "input.paste" });
    },
  });
  type Person = ReturnType<typeof person>;

  // Each case: "abc" with " hello" dictated after it and the cursor at its end; then the
  // person acts, then the passes (committed words) arrive and the session ends.
  it.each<[string, (p: Person) => void, string[], string, number]>([
    ["a paste above the span", (p) => (p.click(0), p.paste("Re: ")), ["hello there", "hello there again"], "Re: abc hello there again", 4],
    ["Enter above the span", (p) => (p.click(1), p.press("Enter")), ["hello there"], "a\nbc hello there", 2],
    ["Backspace above the span", (p) => (p.click(2), p.press("Backspace")), ["hello there", "hello there again"], "ac hello there again", 1],
    ["Delete above the span", (p) => (p.click(0), p.press("Delete")), ["hello there"], "bc hello there", 0],
    ["a click above and typing, which stops the session before its last pass", (p) => (p.click(0), p.type("Z")), ["hello there"], "Zabc hello there", 1],
    ["typing at the span's start", (p) => (p.click(3), p.type("d")), ["hello there"], "abcd hello there", 4],
    ["typing at the span's end", (p) => p.type("!"), ["hello there"], "abc hello there!", 16],
    ["Enter at the span's end", (p) => p.press("Enter"), ["hello there"], "abc hello there\n", 16],
    ["Backspace inside the span", (p) => (p.click(6), p.press("Backspace")), ["hello there", "hello there again"], "abc hllo there again", 5],
    ["Backspace at the span's end", (p) => p.press("Backspace"), ["hello there"], "abc hell there", 14],
    ["typing inside the span", (p) => (p.click(6), p.type("X")), ["hello there"], "abc heXllo there", 7],
    ["the span selected and deleted", (p) => (p.click(3, 9), p.press("Backspace")), ["hello there", "hello there again"], "abc there again", 15],
    ["the cursor moved elsewhere", (p) => p.click(1), ["hello there", "hello there again"], "abc hello there again", 1],
  ])("keeps every character after %s", async (_, act, passes, expected, cursor) => {
    const s = setup("abc");
    await s.dictation.startDictation();
    s.send({ kind: "text", committed: "hello", partial: "" });
    expect(s.doc()).toBe("abc hello");
    const p = person(s);
    act(p);
    // Typing stops the session; the passes after it are its last words.
    expect(s.host.names().includes("dictation_stop")).toBe(p.typed);
    for (const committed of passes) s.send({ kind: "text", committed, partial: "" });
    s.send({ kind: "end" });
    expect(s.doc()).toBe(expected);
    expect(s.view.state.selection.main).toMatchObject({ anchor: cursor, head: cursor });
  });

  it("after the person changed the dictated words, later passes add only what was heard beyond them", async () => {
    const s = setup("abc");
    await s.dictation.startDictation();
    s.send({ kind: "text", committed: "hello", partial: "wor" });
    const p = person(s);
    p.click(9);
    p.press("Backspace");
    expect(s.doc()).toBe("abc hell wor");
    // The partial word grows: its new letters follow it, and stay the dictation's own to revise.
    s.send({ kind: "text", committed: "hello world", partial: "" });
    expect(s.doc()).toBe("abc hell world");
    s.send({ kind: "text", committed: "hello word.", partial: "" });
    expect(s.doc()).toBe("abc hell word.");
    // A pass that revises words the person changed adds nothing for them; its new words come after.
    s.send({ kind: "text", committed: "Hello, word.", partial: "" });
    expect(s.doc()).toBe("abc hell wor");
    s.send({ kind: "text", committed: "Hello, word. Next", partial: "" });
    expect(s.doc()).toBe("abc hell wor Next");
    expect(s.view.state.selection.main.head).toBe(8);
  });
});

describe("stop keys", () => {
  it.each([
    [{ key: "Escape" }, true],
    [{ key: "x" }, true],
    [{ key: " " }, true],
    [{ key: "x", ctrlKey: true }, false],
    [{ key: "Enter" }, false],
    [{ key: "ArrowLeft" }, false],
  ])("%j stops: %s", async (init, stops) => {
    const s = setup("Hi");
    await s.dictation.startDictation();
    s.send({ kind: "text", committed: "there", partial: "" });
    const event = s.key(init);
    expect(s.host.names().includes("dictation_stop")).toBe(stops);
    // Escape is kept from the editor, which would close the window.
    if (init.key === "Escape") expect(event.defaultPrevented).toBe(true);
    expect(s.closed()).toBe(0);
    // Dictating lasts until the host's end.
    expect(s.store.getState().dictating).toBe(true);
  });

  it("do nothing before the start has replied, and nothing after the session ended", async () => {
    const s = setup();
    s.host.hold("dictation_start");
    const started = s.dictation.startDictation();
    await flush();
    s.key({ key: "a" });
    expect(s.host.names()).toEqual(["dictation_status", "dictation_start"]);
    s.host.release("dictation_start");
    await started;
    s.send({ kind: "end" });
    s.key({ key: "a" });
    s.key({ key: "Escape" });
    expect(s.host.names()).not.toContain("dictation_stop");
    expect(s.closed()).toBe(1);
  });
});

describe("starting twice", () => {
  it.each(["dictation_status", "dictation_start"])("runs one session: a second start while %s is pending does nothing", async (pending) => {
    const s = setup("Hi");
    s.host.hold(pending);
    const first = s.dictation.startDictation();
    await flush();
    const second = s.dictation.startDictation();
    await flush();
    s.host.release(pending);
    await Promise.all([first, second]);
    expect(s.host.names().filter((n) => n === "dictation_start")).toHaveLength(1);
    expect(s.host.channels).toHaveLength(1);
    s.send({ kind: "text", committed: "one", partial: "" });
    expect(s.doc()).toBe("Hi one");
  });
});

describe("takeDictation", () => {
  it("does nothing without a pending request, or when the take fails", async () => {
    const s = setup();
    s.host.script("quick_take_dictate", false, new Failure("gone"));
    await s.dictation.takeDictation();
    await s.dictation.takeDictation();
    expect(s.host.names()).toEqual(["quick_take_dictate", "quick_take_dictate"]);
    expect(s.newNotes()).toBe(0);
  });

  it("starts a new note and dictates into it; a second request stops", async () => {
    const s = setup("old note");
    s.host.script("quick_take_dictate", true);
    await s.dictation.takeDictation();
    expect(s.newNotes()).toBe(1);
    expect(s.store.getState().dictating).toBe(true);
    s.send({ kind: "text", committed: "new", partial: "" });
    expect(s.doc()).toBe("new");
    await s.dictation.takeDictation();
    expect(s.host.names().at(-1)).toBe("dictation_stop");
    expect(s.newNotes()).toBe(1);
  });

  it.each(["dictation_status", "dictation_start"])("a request while %s is pending stops the session once it exists", async (pending) => {
    const s = setup();
    s.host.script("quick_take_dictate", true);
    s.host.hold(pending);
    const started = s.dictation.startDictation();
    await flush();
    await s.dictation.takeDictation();
    expect(s.host.names()).not.toContain("dictation_stop");
    s.host.release(pending);
    await started;
    expect(s.host.names().at(-1)).toBe("dictation_stop");
    expect(s.newNotes()).toBe(0);
  });
});

describe("the model offer", () => {
  it("offers the download, shows its progress, then starts dictating", async () => {
    const s = setup();
    s.host.script("dictation_status", missing);
    await s.dictation.startDictation();
    expect(s.store.getState().offer).toEqual({ bytes: 190098681 });
    expect(s.host.names()).toEqual(["dictation_status"]);
    s.host.script("dictation_status", installed);
    s.host.hold("dictation_download");
    const download = s.dictation.downloadModel();
    expect(s.store.getState().offer).toEqual({ bytes: 190098681, done: 0, total: 0 });
    expect(s.host.calls.at(-1)).toEqual({ name: "dictation_download", args: { progress: { __channel: 1 } } });
    s.host.channels[0]([65536, 190098681]);
    expect(s.store.getState().offer).toEqual({ bytes: 190098681, done: 65536, total: 190098681 });
    // A start asked for meanwhile finds the model still missing and leaves the progress showing.
    s.host.script("dictation_status", missing, installed);
    await s.dictation.startDictation();
    expect(s.store.getState().offer).toEqual({ bytes: 190098681, done: 65536, total: 190098681 });
    s.host.release("dictation_download");
    await download;
    expect(s.store.getState().offer).toBeNull();
    expect(s.host.names().slice(-2)).toEqual(["dictation_status", "dictation_start"]);
    expect(s.store.getState().dictating).toBe(true);
  });

  it("a failed download removes the offer and says why; the next start offers it again", async () => {
    const s = setup();
    s.host.script("dictation_status", missing);
    s.host.script("dictation_download", new Failure("HTTP 404"));
    await s.dictation.startDictation();
    await s.dictation.downloadModel();
    expect(s.store.getState().offer).toBeNull();
    expect(s.store.getState().status).toEqual({ text: downloadFailed + "HTTP 404", error: true, held: true });
    await s.dictation.startDictation();
    expect(s.store.getState().offer).toEqual({ bytes: 190098681 });
  });
});

describe("dispose", () => {
  it("asks the host to stop a running session", async () => {
    const s = setup();
    await s.dictation.startDictation();
    s.dictation.dispose();
    expect(s.host.names().at(-1)).toBe("dictation_stop");
    expect(s.store.getState().dictating).toBe(false);
  });
});
