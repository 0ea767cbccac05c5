import { history, historyKeymap, defaultKeymap } from "@codemirror/commands";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { HighlightStyle } from "@codemirror/language";
import { Annotation, Compartment, EditorState, StateEffect, StateField, type Extension, type Text } from "@codemirror/state";
import { drawSelection, EditorView, keymap, placeholder } from "@codemirror/view";
import { tags } from "@lezer/highlight";
import { highlighting } from "./highlighting";
import { livePreview } from "./livePreview";
import { sectioned } from "./sectionedParse";
import type { DictationEditor } from "./dictation";
import { frontMatterField } from "./frontMatter";
import type { EditorText, Route } from "./pageState";

/** The page actions that the editor's keys start. */
export interface EditorActions {
  save(): void;
  cycle(): void;
  close(): void;
  toggleSidebar(): void;
  startNew(): void;
  /** Moves the focus to the title field; false when there is none (the daily mode). */
  focusTitle(): boolean;
  /** True while dictation runs: Escape is then left to the dictation controls. */
  dictating(): boolean;
}

export const highlightStyle = HighlightStyle.define([
  { tag: tags.heading1, fontFamily: "var(--serif)", fontSize: "2em", fontWeight: "500", letterSpacing: "-0.015em", color: "var(--text)" },
  { tag: tags.heading2, fontFamily: "var(--serif)", fontSize: "1.5em", fontWeight: "500", letterSpacing: "-0.01em", color: "var(--text)" },
  { tag: tags.heading3, fontFamily: "var(--serif)", fontSize: "1.22em", fontWeight: "500", color: "var(--text)" },
  { tag: [tags.heading4, tags.heading5, tags.heading6], fontWeight: "600" },
  { tag: tags.strong, fontWeight: "600" },
  { tag: tags.emphasis, fontStyle: "italic" },
  { tag: tags.strikethrough, textDecoration: "line-through" },
  {
    tag: tags.link,
    color: "var(--text)",
    textDecoration: "underline",
    textDecorationColor: "var(--line-focus)",
    textUnderlineOffset: "3px",
  },
  { tag: tags.url, color: "var(--text-faint)" },
  { tag: tags.monospace, fontFamily: "var(--mono)", fontSize: "0.9em", color: "var(--code)" },
  { tag: [tags.processingInstruction, tags.meta, tags.contentSeparator], color: "var(--text-faint)" },
]);

export const editorTheme = EditorView.theme({
  "&": { backgroundColor: "transparent", color: "var(--text)", height: "100%" },
  ".cm-scroller": { fontFamily: "var(--sans)", lineHeight: "1.65", fontSize: "var(--text-md)" },
  ".cm-content": { padding: "4px 0 48px", caretColor: "var(--accent)" },
  "&.cm-focused": { outline: "none" },
  "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionLayer .cm-selectionBackground, .cm-content ::selection":
    { backgroundColor: "var(--selection) !important" },
  ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--accent)" },
});

function pageKeys(actions: EditorActions): Extension {
  const run = (fn: () => void) => () => {
    fn();
    return true;
  };
  return keymap.of([
    { key: "Mod-Enter", run: run(() => actions.save()) },
    { key: "Shift-Tab", run: run(() => actions.cycle()) },
    { key: "Escape", run: run(() => { if (!actions.dictating()) actions.close(); }) },
    { key: "Mod-e", run: run(() => actions.toggleSidebar()) },
    { key: "Mod-n", run: run(() => actions.startNew()) },
    {
      key: "ArrowUp",
      run(view) {
        if (view.state.doc.lineAt(view.state.selection.main.head).number !== 1) return false;
        actions.focusTitle();
        return true;
      },
    },
    ...defaultKeymap,
    ...historyKeymap,
  ]);
}

const undoHistory = new Compartment();

/** Marks a change that the page made (not the user): the route its text takes. */
export const pageChange = Annotation.define<Route>();

export interface QuickEditorOptions {
  parent: HTMLElement;
  actions: EditorActions;
  /**
   * Called after every transaction that changes the document, with its new text and, for a
   * change the page made, the route it was marked with.
   */
  onChange(text: EditorText, route: Route | undefined): void;
}

/** A document as the page reads it: lines from the front, the whole text made once if asked. */
export function documentText(doc: Text): EditorText {
  let whole: string | undefined;
  return {
    toString: () => (whole ??= doc.toString()),
    lines: () => doc.iterLines(),
  };
}

export function createEditor({ parent, actions, onChange }: QuickEditorOptions): EditorView {
  const extensions: Extension[] = [
    undoHistory.of(history()),
    drawSelection(),
    EditorView.lineWrapping,
    sectioned(markdown({ base: markdownLanguage })),
    highlighting(highlightStyle),
    frontMatterField,
    dictationSpan,
    livePreview(() => {}),
    editorTheme,
    placeholder("Write a note…"),
    pageKeys(actions),
    EditorView.updateListener.of((update) => {
      for (const tr of update.transactions) {
        if (tr.docChanged) onChange(documentText(tr.state.doc), tr.annotation(pageChange));
      }
    }),
  ];
  return new EditorView({ parent, state: EditorState.create({ doc: "", extensions }) });
}

/**
 * Replaces the whole document with a text the page puts there (another note, a template's
 * body, the daily draft, or nothing), marked with the route the page gives it. The undo
 * history starts afresh with it, so undo can never bring the text of one note back into
 * another, which the autosave would then write.
 */
export function replaceText(view: EditorView, text: string, route?: Route): void {
  const doc = view.state.doc;
  if (doc.toString() !== text) {
    view.dispatch({
      changes: { from: 0, to: doc.length, insert: text },
      selection: { anchor: text.length },
      effects: undoHistory.reconfigure([]),
      annotations: route === undefined ? [] : pageChange.of(route),
    });
  } else {
    view.dispatch({ effects: undoHistory.reconfigure([]) });
  }
  view.dispatch({ effects: undoHistory.reconfigure(history()) });
}

interface Span {
  from: number;
  to: number;
}

/** Puts the dictation's span where the dictation's own change left it. */
const setDictationSpan = StateEffect.define<Span>();

/**
 * Where the dictated words of the latest session stand. Every other change moves the span
 * along with the text around it: text put in exactly at its start stays before it, text put in
 * exactly at its end stays after it.
 */
const dictationSpan = StateField.define<Span | null>({
  create: () => null,
  update(span, tr) {
    for (const effect of tr.effects) if (effect.is(setDictationSpan)) return effect.value;
    if (!span || !tr.docChanged) return span;
    const from = tr.changes.mapPos(span.from, 1);
    return { from, to: Math.max(from, tr.changes.mapPos(span.to, -1)) };
  },
});

/** The editor as dictation writes into it: dictated words fill a span that stays with its text. */
export function dictationTarget(view: EditorView): DictationEditor {
  const span = () => view.state.field(dictationSpan) ?? { from: 0, to: 0 };
  return {
    focus: () => view.focus(),
    openSpan() {
      const { from, to } = view.state.selection.main;
      const effects = setDictationSpan.of({ from, to: from });
      if (from !== to) view.dispatch({ changes: { from, to }, selection: { anchor: from }, effects, userEvent: "delete.selection" });
      else view.dispatch({ effects });
    },
    spanText() {
      const { from, to } = span();
      return view.state.sliceDoc(from, to);
    },
    charBefore() {
      const { from } = span();
      return from > 0 ? view.state.sliceDoc(from - 1, from) : "";
    },
    nextSpan() {
      const { to } = span();
      view.dispatch({ effects: setDictationSpan.of({ from: to, to }) });
    },
    fill(text) {
      const { from, to } = span();
      const old = view.state.sliceDoc(from, to);
      // Only what differs is replaced, so a cursor in the words that stay keeps its place.
      let same = 0;
      while (same < old.length && same < text.length && old[same] === text[same]) same++;
      const { main } = view.state.selection;
      const dictating = view.state.selection.ranges.length === 1 && main.empty && main.head === to;
      view.dispatch({
        changes: { from: from + same, to, insert: text.slice(same) },
        effects: setDictationSpan.of({ from, to: from + text.length }),
        userEvent: "input.dictation",
        // The cursor goes along only when it stood at the end of the dictated words; put
        // anywhere else by the person, it stays where they put it.
        ...(dictating ? { selection: { anchor: from + text.length }, scrollIntoView: true } : {}),
      });
    },
    keys: view.contentDOM,
  };
}
