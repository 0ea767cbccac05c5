import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { Tree } from "@lezer/common";
import { highlightTree } from "@lezer/highlight";
import { describe, expect, it } from "vitest";
import { highlightStyle } from "./editor";
import { highlightRange } from "./highlighting";
import { SectionedParser } from "./sectionedParse";

const plain = markdown({ base: markdownLanguage }).language.parser;
const sectioned = new SectionedParser(plain as SectionedParser["markdown"], 64);

const kinds = [
  (i: number) => `Paragraph ${i} with **bold**, *emphasis*, \`code\`, <b>html</b> and a [link](https://example.com/${i}).`,
  (i: number) => `- item ${i}\n  - nested ~~struck~~`,
  (i: number) => `## Heading ${i}`,
  (i: number) => `> a quote ${i}\n\n\`\`\`\nfenced ${i}\n\`\`\``,
  (i: number) => `<div>\n\n${i}\n\n</div>`,
];
const note = Array.from({ length: 300 }, (_, i) => kinds[i % kinds.length](i)).join("\n\n") + "\n";

function spans(walk: (put: (from: number, to: number, classes: string) => void) => void): string[] {
  const out: string[] = [];
  walk((from, to, classes) => out.push(`${from}-${to} ${classes}`));
  return out;
}

describe("highlighting", () => {
  const tree = sectioned.parse(note);
  const ranges: [number, number][] = [
    [0, note.length],
    [0, 500],
    [note.length >> 1, (note.length >> 1) + 700],
    [note.length - 400, note.length],
    [1234, 1235],
  ];

  it.each(ranges)("gives the spans of a walk from the top, for %i..%i", (from, to) => {
    expect(tree.children.length).toBeGreaterThan(10);
    expect(spans((put) => highlightRange(tree, highlightStyle, from, to, put))).toEqual(
      spans((put) => highlightTree(plain.parse(note), highlightStyle, put, from, to)),
    );
  });

  it("passes over the sections outside the range without entering them", () => {
    // Every section but the last one's holds blocks that may not be read.
    const last = tree.children.length - 1;
    const sealed = tree.children.map((c, i) => {
      if (i === last) return c;
      return Object.create(c, {
        children: {
          get() {
            throw new Error(`section ${i} was entered`);
          },
        },
      }) as Tree;
    });
    const top = new Tree(tree.type, sealed, tree.positions, tree.length);
    const from = tree.positions[last];
    expect(spans((put) => highlightRange(top, highlightStyle, from, note.length, put))).toEqual(
      spans((put) => highlightTree(tree, highlightStyle, put, from, note.length)),
    );
  });

  it("highlights a tree that is not cut in sections as a walk from the top does", () => {
    const whole = plain.parse(note);
    expect(spans((put) => highlightRange(whole, highlightStyle, 100, 900, put))).toEqual(
      spans((put) => highlightTree(whole, highlightStyle, put, 100, 900)),
    );
  });
});
