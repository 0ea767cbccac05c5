// The Markdown parse of a long note, kept in sections.
//
// Markdown's parser reuses the blocks that a change left alone, but it still rebuilds the
// document's top level around every change: in a note of thousands of blocks, each keystroke
// costs a pass over all of them. This parser cuts the document at places where a Markdown
// block cannot reach across (a blank line followed by a line that starts a fresh block at the
// left margin), parses each section on its own with the Markdown parser, and keeps the trees of
// the sections that a change did not touch as they are. The tree it gives is the one the
// Markdown parser gives for the whole document, with the top-level blocks grouped in unnamed
// nodes, one per section.
import { ensureSyntaxTree, Language, LanguageSupport, syntaxTree, syntaxTreeAvailable } from "@codemirror/language";
import { ViewPlugin, type EditorView, type ViewUpdate } from "@codemirror/view";
import { NodeType, Parser, Tree, type Input, type PartialParse, type SyntaxNode, type TreeFragment } from "@lezer/common";

/** About how much text a section holds before the next place to cut it. */
export const sectionSize = 4096;

interface Section {
  from: number;
  to: number;
  /** The section's blocks under an unnamed node, positioned from `from`. */
  tree: Tree;
}

// A place to cut: a blank line, then a line that starts at the left margin with a character that
// cannot continue a list (a marker or a number) or an indented block.
const cutPattern = /\n[ \t]*\n(?=[^\s\-+*0-9])/g;
const cutBefore = /\n[ \t]*\n$/;
const cutAt = /^[^\s\-+*0-9]/;
// How far back a cut's blank line is looked for.
const lookBack = 64;

/** Whether a section may start at `pos`: the document's start, its end, or a cut. */
function isCut(input: Input, pos: number): boolean {
  if (pos <= 0 || pos >= input.length) return true;
  return cutBefore.test(input.read(Math.max(0, pos - lookBack), pos)) && cutAt.test(input.read(pos, pos + 1));
}

/** The first cut after `after`, or the document's end. */
function nextCut(input: Input, after: number): number {
  if (after >= input.length) return input.length;
  const start = Math.max(0, after - lookBack);
  for (let size = 8192; ; size *= 2) {
    const end = Math.min(input.length, after + size);
    const text = input.read(start, end);
    cutPattern.lastIndex = 0;
    for (let m; (m = cutPattern.exec(text)); ) {
      const at = start + m.index + m[0].length;
      if (at > after) return at;
    }
    if (end >= input.length) return input.length;
  }
}

// Blocks that run on over blank lines until they are closed.
const runsOn = new Set(["HTMLBlock", "CommentBlock", "ProcessingInstructionBlock"]);

/**
 * Whether a section's last block closes inside it: otherwise it would have gone on into the
 * next section, and the two must be parsed as one.
 */
function closesInside(last: SyntaxNode | null): boolean {
  if (!last) return true;
  if (runsOn.has(last.name)) return false;
  if (last.name === "FencedCode") return last.getChildren("CodeMark").length >= 2;
  return true;
}

/** Parses a Markdown document in sections, reusing the trees of sections a change left alone. */
export class SectionedParser extends Parser {
  private readonly sections = new WeakMap<Tree, readonly Section[]>();
  private readonly top: NodeType;

  constructor(
    readonly markdown: Parser & { nodeSet: { types: readonly NodeType[] } },
    readonly size = sectionSize,
  ) {
    super();
    this.top = markdown.nodeSet.types.find((t) => t.isTop)!;
  }

  createParse(input: Input, fragments: readonly TreeFragment[], ranges: readonly { from: number; to: number }[]): PartialParse {
    // Only whole documents are cut in sections; anything else is the Markdown parser's.
    if (ranges.length !== 1 || ranges[0].from !== 0 || ranges[0].to !== input.length) {
      return this.markdown.startParse(input, fragments, ranges);
    }
    return new SectionedParse(this, input, fragments, this.reusable(fragments));
  }

  /** The sections of earlier trees that lie wholly in text that did not change, in order. */
  private reusable(fragments: readonly TreeFragment[]): Section[] {
    const out: Section[] = [];
    for (const f of fragments) {
      for (const s of this.sections.get(f.tree) ?? []) {
        const from = s.from - f.offset, to = s.to - f.offset;
        if (from >= f.from && to <= f.to && from < to) out.push({ from, to, tree: s.tree });
      }
    }
    return out.sort((a, b) => a.from - b.from);
  }

  /** The document's tree made of its sections. */
  assemble(sections: readonly Section[], length: number): Tree {
    const tree = new Tree(
      this.top,
      sections.map((s) => s.tree),
      sections.map((s) => s.from),
      length,
    );
    this.sections.set(tree, sections);
    return tree;
  }
}

class SectionedParse implements PartialParse {
  stoppedAt: number | null = null;
  private readonly done: Section[] = [];
  /** The end of the sections done. */
  private pos = 0;
  private inner: { parse: PartialParse; from: number; to: number } | null = null;
  private reached = 0;
  private oldI = 0;

  constructor(
    private readonly parser: SectionedParser,
    private readonly input: Input,
    private readonly fragments: readonly TreeFragment[],
    private readonly old: readonly Section[],
  ) {}

  get parsedPos(): number {
    this.reached = Math.max(this.reached, this.inner ? this.inner.parse.parsedPos : this.pos);
    return this.reached;
  }

  stopAt(pos: number) {
    this.stoppedAt = pos;
  }

  advance(): Tree | null {
    if (this.inner) {
      const { parse, from, to } = this.inner;
      const tree = parse.advance();
      if (!tree) return null;
      this.inner = null;
      if (to < this.input.length && !closesInside(tree.topNode.lastChild)) {
        // Its last block goes on: parse on to a cut twice as far.
        this.start(from, nextCut(this.input, from + 2 * (to - from)));
        return null;
      }
      this.done.push({ from, to, tree: new Tree(NodeType.none, tree.children, tree.positions, to - from) });
      this.pos = to;
      return null;
    }
    const length = this.input.length;
    // Sections that did not change are taken as they are.
    for (;;) {
      if (this.pos >= length || (this.stoppedAt !== null && this.pos >= this.stoppedAt)) {
        return this.parser.assemble(this.done, this.pos);
      }
      while (this.oldI < this.old.length && this.old[this.oldI].from < this.pos) this.oldI++;
      const next = this.old[this.oldI];
      if (!next || next.from !== this.pos || !isCut(this.input, next.to)) break;
      this.done.push(next);
      this.pos = next.to;
    }
    // The next section ends at a cut about a section's size on, or sooner where an unchanged
    // section starts, so that the parse finds its way back to the sections it can take.
    let to = nextCut(this.input, this.pos + this.parser.size);
    for (let i = this.oldI; i < this.old.length && this.old[i].from < to; i++) {
      const s = this.old[i];
      if (s.from > this.pos && isCut(this.input, s.from)) {
        to = s.from;
        break;
      }
    }
    this.start(this.pos, to);
    return null;
  }

  private start(from: number, to: number) {
    this.inner = { parse: this.parser.markdown.startParse(this.input, this.fragments, [{ from, to }]), from, to };
  }
}

/** The longest the page is held by one step of the parse of a note's text not yet parsed (ms). */
export const parseStep = 4;

/**
 * Parses what is left of a long note right after it is put in the editor, a short step per task,
 * so that a key typed meanwhile waits for one step at most. Left to the editor, the rest is
 * parsed half a second later in steps of 100 ms, and until it is done every key parses on for
 * 20 ms towards the view's end: in a note of thousands of lines, the first second of typing
 * waited on both.
 */
export const parseAhead = ViewPlugin.fromClass(
  class {
    private readonly channel = new MessageChannel();
    private pending = false;

    constructor(readonly view: EditorView) {
      this.channel.port1.onmessage = () => this.step();
      this.schedule();
    }

    update(update: ViewUpdate) {
      if (update.docChanged || update.viewportChanged) this.schedule();
    }

    destroy() {
      this.channel.port1.onmessage = null;
      this.channel.port1.close();
    }

    private schedule() {
      if (this.pending || syntaxTreeAvailable(this.view.state)) return;
      this.pending = true;
      this.channel.port2.postMessage(null);
    }

    private step() {
      this.pending = false;
      const { state } = this.view;
      const tree = ensureSyntaxTree(state, state.doc.length, parseStep);
      if (!tree) this.schedule();
      // The whole tree, handed to the view now rather than at the editor's next pass.
      else if (tree !== syntaxTree(state)) this.view.dispatch({});
    }
  },
);

/** Markdown support whose language parses long documents in sections, and soon after a change. */
export function sectioned(support: LanguageSupport): LanguageSupport {
  const { language } = support;
  const markdown = language.parser as SectionedParser["markdown"];
  return new LanguageSupport(new Language(language.data, new SectionedParser(markdown), [], language.name), [
    support.support,
    parseAhead,
  ]);
}
