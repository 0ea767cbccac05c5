import { undo } from "@codemirror/commands";
import { EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { createEditor, documentText, replaceText } from "./editor";
import { frontMatterField } from "./frontMatter";

describe("frontMatterField", () => {
  const start = "---\ntags: a\n---\nbody\n";
  const state = () => EditorState.create({ doc: start, extensions: [frontMatterField] });

  it("finds a leading block and keeps it while the user types below it", () => {
    const s = state();
    expect(s.field(frontMatterField)).toBe(16);
    const typed = s.update({ changes: { from: 16, insert: "more " } }).state;
    expect(typed.field(frontMatterField)).toBe(16);
  });

  it("finds the block again after an edit inside it, and loses it when it no longer closes", () => {
    const inside = state().update({ changes: { from: 4, insert: "id: 1\n" } }).state;
    expect(inside.field(frontMatterField)).toBe(22);
    const broken = inside.update({ changes: { from: 18, to: 21, insert: "--x" } }).state;
    expect(broken.field(frontMatterField)).toBeNull();
  });

  it("reads only the first 64 Ki characters", () => {
    const s = EditorState.create({ doc: "---\n" + "a\n".repeat(40_000) + "---\n", extensions: [frontMatterField] });
    expect(s.field(frontMatterField)).toBeNull();
  });
});

describe("documentText", () => {
  it("reads the lines of a document from the front, and its whole text", () => {
    const doc = EditorState.create({ doc: "\n  \nFirst words here\n" + "more\n".repeat(5000) }).doc;
    const text = documentText(doc);
    const lines = text.lines()[Symbol.iterator]();
    expect([lines.next().value, lines.next().value, lines.next().value]).toEqual(["", "  ", "First words here"]);
    expect(text.toString()).toBe(doc.toString());
  });
});

describe("replaceText", () => {
  function editor() {
    const changes: string[] = [];
    const routes: (string | undefined)[] = [];
    const noop = () => {};
    const view = createEditor({
      parent: document.body.appendChild(document.createElement("div")),
      actions: { save: noop, cycle: noop, close: noop, toggleSidebar: noop, startNew: noop, focusTitle: () => false, dictating: () => false },
      onChange: (text, route) => {
        changes.push(text.toString());
        routes.push(route);
      },
    });
    return { view, changes, routes };
  }

  it("reports the new text once, with the route the page gave it, and leaves nothing of the old note to undo", () => {
    const { view, changes, routes } = editor();
    view.dispatch({ changes: { from: 0, insert: "note A" }, userEvent: "input.type" });
    replaceText(view, "note B", "none");
    expect(changes).toEqual(["note A", "note B"]);
    expect(routes).toEqual([undefined, "none"]);
    expect(undo(view)).toBe(false);
    expect(view.state.doc.toString()).toBe("note B");
    view.dispatch({ changes: { from: 6, insert: "!" }, userEvent: "input.type" });
    expect(undo(view)).toBe(true);
    expect(undo(view)).toBe(false);
    expect(view.state.doc.toString()).toBe("note B");
    view.destroy();
  });

  it("clears the history even when the text stays the same", () => {
    const { view, changes } = editor();
    view.dispatch({ changes: { from: 0, insert: "same" }, userEvent: "input.type" });
    replaceText(view, "same");
    expect(changes).toEqual(["same"]);
    expect(undo(view)).toBe(false);
    view.destroy();
  });
});
