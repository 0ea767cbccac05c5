import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { ensureSyntaxTree, syntaxTree, syntaxTreeAvailable } from "@codemirror/language";
import { Tree, TreeFragment } from "@lezer/common";
import { describe, expect, it, vi } from "vitest";
import { createEditor } from "./editor";
import { SectionedParser } from "./sectionedParse";

const plain = markdown({ base: markdownLanguage }).language.parser;
const small = new SectionedParser(plain as SectionedParser["markdown"], 24);

/** Every named node with its range, nested trees of embedded HTML included. */
function nodes(tree: Tree): string[] {
  const out: string[] = [];
  tree.iterate({
    enter(n) {
      out.push(`${n.name} ${n.from}-${n.to}`);
    },
  });
  return out;
}

const paragraphs = (n: number) => Array.from({ length: n }, (_, i) => `Paragraph ${i} with *emphasis*.\n`).join("\n");

// Blocks that reach across blank lines, at every place the sections might be cut.
const documents: Record<string, string> = {
  "paragraphs and headings": `${paragraphs(6)}\n# Heading\n\nText **bold** [link](https://a.b)\n`,
  "a fence left open swallows the rest": `${paragraphs(3)}\n\`\`\`js\ncode\n\n${paragraphs(4)}`,
  "a fence with blank lines inside": `${paragraphs(2)}\n~~~\na\n\nB block\n\nC\n~~~\n\n${paragraphs(3)}`,
  "a list goes on after blank lines": `${paragraphs(2)}\n- one\n\n- two\n\n  more of two\n\n1. first\n\n2. second\n\n${paragraphs(2)}`,
  "an HTML block with blank lines": `${paragraphs(2)}\n<script>\nlet a = 1;\n\nWord\n</script>\n\n<div>\nx\n\nAfter\n\n${paragraphs(2)}`,
  "a comment left open": `${paragraphs(2)}\n<!--\nhidden\n\nStill hidden\n\n${paragraphs(2)}`,
  "indented code and quotes": `${paragraphs(2)}\n    code\n\n    more code\n\n> quote\n\n> [!note] Callout\n> body\n\n${paragraphs(2)}`,
  "tables and setext headings": `${paragraphs(2)}\n| a | b |\n|---|---|\n| 1 | 2 |\n\nTitle\n=====\n\n${paragraphs(2)}`,
  "no place to cut": "- a\n- b\n- c\n  - d\n".repeat(8),
  "empty": "",
};

// Tests that parse long or many documents: a few seconds on a busy machine, more than the
// default limit of 5 s.
const kLongTest = 60_000;

describe("sectioned Markdown parse", () => {
  it.each(Object.entries(documents))("gives the Markdown parser's tree: %s", (_, text) => {
    expect(nodes(small.parse(text))).toEqual(nodes(plain.parse(text)));
  });

  it.each(Object.entries(documents))("stays the Markdown parser's tree through edits: %s", (_, start) => {
    let text = start;
    let tree = small.parse(text);
    let fragments = TreeFragment.addTree(tree);
    // Typing at the end, in the middle and at the start; opening and closing a fence, a list
    // marker and an HTML block where a section was cut; deleting across a cut.
    const edits: [number, number, string][] = [
      [text.length, text.length, "x"],
      [text.length >> 1, text.length >> 1, "w"],
      [0, 0, "A "],
      [text.length >> 2, text.length >> 2, "\n```\n"],
      [text.length >> 1, text.length >> 1, "\n```\n\nZ"],
      [text.indexOf("\n\n") + 2, text.indexOf("\n\n") + 2, "- "],
      [text.indexOf("\n\n") + 2, text.indexOf("\n\n") + 4, ""],
      [text.length >> 1, text.length >> 1, "\n<pre>\n\n"],
      [Math.max(0, (text.length >> 1) - 30), text.length >> 1, ""],
    ];
    for (const [from, to, insert] of edits) {
      const at = Math.min(from, text.length), end = Math.min(Math.max(to, at), text.length);
      text = text.slice(0, at) + insert + text.slice(end);
      fragments = TreeFragment.applyChanges(fragments, [{ fromA: at, toA: end, fromB: at, toB: at + insert.length }]);
      tree = small.parse(text, fragments);
      fragments = TreeFragment.addTree(tree, fragments);
      expect(nodes(tree)).toEqual(nodes(plain.parse(text)));
    }
  });

  it("finishes a parse that was stopped part way with the tree of the whole document", () => {
    const text = documents["a list goes on after blank lines"] + documents["paragraphs and headings"];
    const parse = small.startParse(text);
    parse.stopAt(text.length >> 1);
    let partial: Tree | null = null;
    while (!(partial = parse.advance()));
    expect(partial.length).toBeGreaterThanOrEqual(text.length >> 1);
    expect(partial.length).toBeLessThan(text.length);
    const tree = small.parse(text, TreeFragment.addTree(partial, [], true));
    expect(nodes(tree)).toEqual(nodes(plain.parse(text)));
  });
});

describe("the editor's Markdown parse", () => {
  it("keeps the tree of a long note's untouched text when a key is typed at its end", () => {
    const parent = document.createElement("div");
    const actions = { save() {}, cycle() {}, close() {}, toggleSidebar() {}, startNew() {}, focusTitle: () => false, dictating: () => false };
    const view = createEditor({ parent, actions, onChange() {} });
    const note = paragraphs(2500);
    view.dispatch({ changes: { from: 0, insert: note } });
    // The parse of the whole note, finished as the editor would finish it in the background.
    const whole = () => ensureSyntaxTree(view.state, view.state.doc.length, 10_000)!;
    const before = whole();
    const first = before.children[0];
    view.dispatch({ changes: { from: view.state.doc.length, insert: "a" } });
    const after = whole();
    // The blocks before the last section are the same tree, not parsed or rebuilt again.
    expect(after.children[0]).toBe(first);
    expect(nodes(after)).toEqual(nodes(plain.parse(view.state.doc.toString())));
    view.destroy();
  }, kLongTest);

  it("parses a long note put in the editor to its end soon after, without the editor's own timers", async () => {
    // The editor's own background parse waits on timers, which stand still here.
    vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "requestAnimationFrame", "requestIdleCallback"] });
    try {
      const parent = document.createElement("div");
      const actions = { save() {}, cycle() {}, close() {}, toggleSidebar() {}, startNew() {}, focusTitle: () => false, dictating: () => false };
      const view = createEditor({ parent, actions, onChange() {} });
      view.dispatch({ changes: { from: 0, insert: paragraphs(5000) }, selection: { anchor: 0 } });
      const task = () => new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(null);
      });
      for (let i = 0; i < 10_000 && syntaxTree(view.state).length < view.state.doc.length; i++) await task();
      expect(syntaxTreeAvailable(view.state)).toBe(true);
      expect(syntaxTree(view.state).length).toBe(view.state.doc.length);
      expect(nodes(syntaxTree(view.state))).toEqual(nodes(plain.parse(view.state.doc.toString())));
      view.destroy();
    } finally {
      vi.useRealTimers();
    }
  }, kLongTest);
});

describe("sectioned Markdown parse, through seeded runs of random edits", () => {
  // Lines of every kind of block, joined at random, then edited at random places.
  const lines = ["Para *x* text", "", "", "```", "~~~", "- item", "1. one", "  indented", "    code", "> quote", "<div>", "</div>", "<script>", "</script>", "<!--", "-->", "# H", "===", "---", "| a | b |", "|---|---|", "[ref]: /u", "Word", "<?php", "?>", "<![CDATA[", "]]>"];
  const keys = "abc\n`<>-# ";
  it.each([1, 2, 3, 4, 5, 6])("run %i", (seed) => {
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    for (let round = 0; round < 20; round++) {
      const parser = new SectionedParser(plain as SectionedParser["markdown"], [8, 24, 64][round % 3]);
      let text = Array.from({ length: 5 + random(60) }, () => lines[random(lines.length)]).join("\n");
      let fragments: readonly TreeFragment[] = [];
      for (let edit = 0; edit < 20; edit++) {
        const at = random(text.length + 1);
        const removed = random(4) === 0 ? Math.min(text.length - at, random(20)) : 0;
        const insert = random(3) === 0 ? `\n${lines[random(lines.length)]}\n` : keys[random(keys.length)];
        text = text.slice(0, at) + insert + text.slice(at + removed);
        fragments = TreeFragment.applyChanges(fragments, [{ fromA: at, toA: at + removed, fromB: at, toB: at + insert.length }]);
        if (random(5) === 0) {
          // A parse stopped part way, as the editor stops one that runs out of time.
          const parse = parser.startParse(text, fragments);
          parse.stopAt(random(text.length + 1));
          let partial: Tree | null = null;
          while (!(partial = parse.advance()));
          fragments = TreeFragment.addTree(partial, fragments, true);
        }
        const tree = parser.parse(text, fragments);
        fragments = TreeFragment.addTree(tree, fragments);
        expect(nodes(tree), JSON.stringify(text)).toEqual(nodes(plain.parse(text)));
      }
    }
  }, kLongTest);
});
