// The first key typed into the editor after the page starts costs three to four times what a key
// costs later: the script engine runs each function of the typing path (the editor's reading of
// the browser's edit, the Markdown parse, the live preview, the measuring) for the first time,
// and compiles them as they warm. Once the page is up, a hidden editor of the same make is typed
// into, as the browser and the keys would, so that the user's first keys find that code ready.
import type { EditorView } from "@codemirror/view";
import { createEditor } from "./editor";

/** A short note of the kinds of lines the live preview draws. */
const sample = [
  "# A title",
  "Some *words* with **strong** ones, `code` and a [link](https://example.com).",
  "- an item with [[Note#Part|a wiki link]]",
  "- [ ] a task",
  "> a quote",
  "",
  "",
].join("\n");

const noActions = {
  save() {},
  cycle() {},
  close() {},
  toggleSidebar() {},
  startNew() {},
  focusTitle: () => false,
  dictating: () => false,
};

/** The last line of the editor's content, as the browser shows it. */
function lastLine(view: EditorView): HTMLElement | null {
  const line = view.contentDOM.lastElementChild;
  return line instanceof HTMLElement ? line : null;
}

function lastText(line: HTMLElement): Text | null {
  const walker = line.ownerDocument.createTreeWalker(line, NodeFilter.SHOW_TEXT);
  let found: Text | null = null;
  while (walker.nextNode()) found = walker.currentNode as Text;
  return found;
}

/** Changes the editor's DOM as the browser does when a key is typed at the end of the note. */
function typeAtEnd(view: EditorView, ch: string) {
  const line = lastLine(view);
  if (!line) return;
  const text = lastText(line);
  if (text) {
    text.insertData(text.length, ch);
    return;
  }
  // An empty line holds a <br>, which the browser's typing replaces with the text.
  const br = line.querySelector("br");
  line.insertBefore(line.ownerDocument.createTextNode(ch), br);
  br?.remove();
}

/** Changes the editor's DOM as Backspace at the end of the note does. */
function deleteAtEnd(view: EditorView) {
  const line = lastLine(view);
  const text = line && lastText(line);
  if (text && text.length > 0) text.deleteData(text.length - 1, 1);
}

/** Presses a key on the editor, as its key bindings see it. */
function press(view: EditorView, key: string) {
  view.contentDOM.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
}

/** How many times the hidden editor goes through its round of typing. */
export const warmUpRounds = 12;

/** What the hidden editor is made to do, a step at a time. */
const steps: ((view: EditorView) => void)[] = [];
for (let round = 0; round < warmUpRounds; round++) {
  steps.push(
    (v) => typeAtEnd(v, "a"),
    (v) => typeAtEnd(v, "b"),
    (v) => typeAtEnd(v, " "),
    (v) => press(v, "Enter"),
    (v) => typeAtEnd(v, "c"),
    (v) => deleteAtEnd(v),
    (v) => typeAtEnd(v, "d"),
  );
}

export interface WarmUp {
  /** Settles once the hidden editor is gone, after its steps or after `stop`, with its last text. */
  done: Promise<string>;
  /** Ends it early (the user's own keys do the same work); the hidden editor goes at once. */
  stop(): void;
}

export interface WarmUpOptions {
  /** How long after the call the first step runs, and between steps (ms). */
  delay?: number;
  pause?: number;
}

/**
 * Types into a hidden editor made like the page's own, one step per task so that a key of the
 * user's never waits behind more than one. The editor sits in an inert, invisible box (it is laid
 * out, so that measuring runs too), in a closed shadow root of its own, hands its text to nobody
 * and is destroyed at the end.
 */
export function warmUpEditor(doc: Document, { delay = 200, pause = 10 }: WarmUpOptions = {}): WarmUp {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let view: EditorView | null = null;
  let box: HTMLElement | null = null;
  let finish: (text: string) => void = () => {};
  const done = new Promise<string>((resolve) => (finish = resolve));

  const stop = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    const text = view ? view.state.doc.toString() : "";
    view?.destroy();
    box?.remove();
    view = null;
    box = null;
    finish(text);
  };

  let next = 0;
  const step = () => {
    timer = null;
    if (!view) {
      box = doc.createElement("div");
      box.setAttribute("aria-hidden", "true");
      box.inert = true;
      box.style.cssText =
        "position: fixed; left: 0; top: 0; width: 480px; height: 320px; visibility: hidden; pointer-events: none; contain: strict;";
      doc.body.appendChild(box);
      // In a closed shadow root, where nothing that looks for the page's editor finds it.
      const host = doc.createElement("div");
      host.style.cssText = "width: 100%; height: 100%;";
      box.attachShadow({ mode: "closed" }).appendChild(host);
      view = createEditor({ parent: host, actions: noActions, onChange: () => {} });
      view.dispatch({ changes: { from: 0, insert: sample }, selection: { anchor: sample.length } });
    } else if (next < steps.length) {
      steps[next++](view);
    } else {
      stop();
      return;
    }
    timer = setTimeout(step, pause);
  };
  timer = setTimeout(step, delay);
  return { done, stop };
}
