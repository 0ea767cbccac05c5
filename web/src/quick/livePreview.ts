import { syntaxTree } from "@codemirror/language";
import type { EditorState, Range } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import type { SyntaxNode, SyntaxNodeRef } from "@lezer/common";
import { CalloutFoldWidget, CalloutHeadWidget, parseCalloutHead } from "./callouts";
import { frontMatterField } from "./frontMatter";

/** What a rendered link leads to: a web address, or a wiki target and heading. */
export type LinkTarget = { href: string } | { wiki: string; heading?: string };
export type LinkOpener = (link: LinkTarget) => void;

class EmptyWidget extends WidgetType {
  constructor(readonly className: string, readonly hidden = false) {
    super();
  }
  eq(other: EmptyWidget) {
    return other.className === this.className;
  }
  toDOM(view: EditorView) {
    const el = view.dom.ownerDocument.createElement("span");
    el.className = this.className;
    if (this.hidden) el.setAttribute("aria-hidden", "true");
    return el;
  }
}

class CheckboxWidget extends WidgetType {
  constructor(readonly checked: boolean) {
    super();
  }
  eq(other: CheckboxWidget) {
    return other.checked === this.checked;
  }
  toDOM(view: EditorView) {
    const box = view.dom.ownerDocument.createElement("input");
    box.type = "checkbox";
    box.className = "cm-lp-task";
    box.checked = this.checked;
    return box;
  }
  ignoreEvent() {
    return false;
  }
}

class TextWidget extends WidgetType {
  constructor(readonly text: string) {
    super();
  }
  eq(other: TextWidget) {
    return other.text === this.text;
  }
  toDOM(view: EditorView) {
    const el = view.dom.ownerDocument.createElement("span");
    el.textContent = this.text;
    return el;
  }
}

const hidden = Decoration.replace({});
const hrWidget = Decoration.replace({ widget: new EmptyWidget("cm-lp-hr") });
const listNumber = Decoration.mark({ class: "cm-lp-list-number" });
const taskDone = Decoration.mark({ class: "cm-lp-task-done" });
const codeText = Decoration.mark({ class: "cm-lp-code-text" });
const wikiSeparator = Decoration.replace({ widget: new TextWidget(" › ") });

const schemeStart = /^<?[A-Za-z][A-Za-z0-9+.-]*:/;
const fenceInfo = /^\s*(?:`{3,}|~{3,})\s*([^\s`]+)/;
const fenceClose = /^\s*(?:```|~~~)/;
const taskLine = /^(\s*(?:[-*+]|\d+[.)])\s+\[)([ xX])\]/;
const wikiLink = /(!?)\[\[([^[\]|#\n]*)(?:#([^[\]|\n]*))?(?:\|([^[\]\n]*))?\]\]/g;
const codeLike = new Set(["InlineCode", "CodeText", "FencedCode", "CodeBlock", "HTMLBlock", "Comment", "CommentBlock"]);

/** Line numbers that show their plain Markdown: the selection's lines while focused. */
function activeLines(view: EditorView): [number, number][] {
  if (!view.hasFocus) return [];
  const doc = view.state.doc;
  return view.state.selection.ranges.map((r) => [doc.lineAt(r.from).number, doc.lineAt(r.to).number]);
}

class Builder {
  /** Line decorations and marks. */
  readonly out: Range<Decoration>[] = [];
  /** Decorations that replace text: hidden ranges and widgets. */
  readonly replaced: Range<Decoration>[] = [];
  readonly calloutLines = new Set<number>();
  /** Head lines whose head widget stands in for the quote mark. */
  readonly drawnHeads = new Set<number>();

  constructor(readonly state: EditorState, readonly active: [number, number][]) {}

  line(pos: number) {
    return this.state.doc.lineAt(pos);
  }
  isActive(from: number, to: number): boolean {
    if (this.active.length === 0) return false;
    const a = this.line(from).number, b = this.line(to).number;
    return this.active.some(([x, y]) => x <= b && a <= y);
  }
  hide(from: number, to: number) {
    if (from < to) this.replaced.push(hidden.range(from, to));
  }
  /** Hides a mark and one space directly after it. */
  hideWithSpace(from: number, to: number) {
    this.hide(from, this.state.doc.sliceString(to, to + 1) === " " ? to + 1 : to);
  }
  replace(range: Range<Decoration>) {
    this.replaced.push(range);
  }
  add(range: Range<Decoration>) {
    this.out.push(range);
  }
  lineClass(pos: number, cls: string) {
    this.add(Decoration.line({ class: cls }).range(this.line(pos).from));
  }

  /** The decorations; replaced ranges stay inside one line and never overlap. */
  finish(): DecorationSet {
    const doc = this.state.doc;
    const replaced = this.replaced.sort((a, b) => a.from - b.from || b.to - a.to);
    let end = -1;
    for (const r of replaced) {
      if (r.from < end) continue;
      if (r.from < r.to && doc.lineAt(r.from).number !== doc.lineAt(r.to).number) continue;
      this.out.push(r);
      end = r.to;
    }
    return Decoration.set(this.out, true);
  }
}

function childrenOf(node: SyntaxNode, name: string): SyntaxNode[] {
  const out: SyntaxNode[] = [];
  for (let c = node.firstChild; c; c = c.nextSibling) if (c.name === name) out.push(c);
  return out;
}

function listDepth(list: SyntaxNode): number {
  let depth = 0;
  for (let p = list.parent; p; p = p.parent) if (p.name === "BulletList" || p.name === "OrderedList") depth++;
  return depth;
}

function walk(b: Builder, from: number, to: number, fmEnd: number) {
  const { state } = b;
  const doc = state.doc;
  syntaxTree(state).iterate({
    from: Math.max(from, fmEnd),
    to,
    enter(ref: SyntaxNodeRef) {
      if (ref.to <= fmEnd && ref.name !== "Document") return false;
      const active = () => b.isActive(ref.from, ref.to);
      switch (ref.name) {
        case "Table":
          return false;
        case "HeaderMark": {
          if (active()) return;
          const parent = ref.node.parent;
          if (parent && parent.name.startsWith("SetextHeading")) b.hide(ref.from, ref.to);
          else if (parent && ref.from === parent.from) b.hideWithSpace(ref.from, ref.to);
          else b.hide(doc.sliceString(ref.from - 1, ref.from) === " " ? ref.from - 1 : ref.from, ref.to);
          return;
        }
        case "EmphasisMark":
        case "StrikethroughMark":
          if (!active()) b.hide(ref.from, ref.to);
          return;
        case "InlineCode":
          if (!active()) for (const mark of childrenOf(ref.node, "CodeMark")) b.hide(mark.from, mark.to);
          return false;
        case "Escape":
          if (!active()) b.hide(ref.from, ref.from + 1);
          return;
        case "Blockquote":
          if (ref.node.parent?.name === "Document") callout(b, ref.node);
          return;
        case "QuoteMark": {
          const line = b.line(ref.from);
          if (!b.calloutLines.has(line.number)) b.lineClass(ref.from, "cm-lp-quote");
          if (!active() && !b.drawnHeads.has(line.number)) b.hideWithSpace(ref.from, ref.to);
          return;
        }
        case "FencedCode":
          fencedCode(b, ref.node, active());
          return false;
        case "HorizontalRule":
          if (!active()) b.replace(hrWidget.range(ref.from, ref.to));
          return;
        case "ListMark":
          if (!active()) listMark(b, ref.node);
          return;
        case "Task": {
          if (active()) return;
          const marker = ref.node.getChild("TaskMarker");
          if (marker && /[xX]/.test(doc.sliceString(marker.from, marker.to))) {
            const start = doc.sliceString(marker.to, marker.to + 1) === " " ? marker.to + 1 : marker.to;
            if (start < ref.to) b.add(taskDone.range(start, ref.to));
          }
          return;
        }
        case "Link": {
          if (active()) return;
          const marks = childrenOf(ref.node, "LinkMark");
          const url = ref.node.getChild("URL");
          if (!url || marks.length < 2) return;
          const [open, close] = marks;
          b.hide(ref.from, open.to);
          b.hide(close.from, ref.to);
          if (open.to < close.from) {
            const href = doc.sliceString(url.from, url.to).replace(/^<(.*)>$/, "$1");
            b.add(Decoration.mark({ class: "cm-lp-link", attributes: { "data-href": href } }).range(open.to, close.from));
          }
          return;
        }
        case "Image": {
          if (!active()) {
            const url = ref.node.getChild("URL");
            const address = url ? doc.sliceString(url.from, url.to) : "";
            if (!schemeStart.test(address)) {
              b.hide(ref.from, ref.to);
              const line = b.line(ref.from);
              if (line.text.trim() === doc.sliceString(ref.from, ref.to)) b.lineClass(ref.from, "cm-lp-image-line");
            }
          }
          return false;
        }
        case "Autolink": {
          if (!active()) {
            for (const mark of childrenOf(ref.node, "LinkMark")) b.hide(mark.from, mark.to);
            const url = ref.node.getChild("URL");
            if (url && url.from < url.to) {
              const href = doc.sliceString(url.from, url.to);
              b.add(Decoration.mark({ class: "cm-lp-link", attributes: { "data-href": href } }).range(url.from, url.to));
            }
          }
          return false;
        }
      }
      return;
    },
  });
}

function callout(b: Builder, quote: SyntaxNode) {
  const doc = b.state.doc;
  const first = doc.lineAt(quote.from);
  const c = parseCalloutHead(first.text);
  if (!c) return;
  const last = doc.lineAt(quote.to);
  for (let n = first.number; n <= last.number; n++) {
    const line = doc.line(n);
    const classes = ["cm-callout"];
    if (n === first.number) classes.push("cm-callout-first");
    if (n === last.number) classes.push("cm-callout-last");
    b.calloutLines.add(n);
    b.add(Decoration.line({ class: classes.join(" "), attributes: { style: `--callout: var(--c-${c.colour})` } }).range(line.from));
  }
  if (!b.isActive(first.from, first.from)) {
    b.drawnHeads.add(first.number);
    b.replace(Decoration.replace({ widget: new CalloutHeadWidget(c) }).range(first.from, first.from + c.titleStart));
    if (c.title !== "") {
      b.add(Decoration.mark({ class: "cm-callout-title" }).range(first.from + c.titleStart, first.from + c.titleStart + c.title.length));
    }
  }
  if (c.fold !== "") {
    b.add(Decoration.widget({ widget: new CalloutFoldWidget(c.fold === "-", first.from), side: 1 }).range(first.to));
  }
}

function fencedCode(b: Builder, node: SyntaxNode, active: boolean) {
  const doc = b.state.doc;
  const first = doc.lineAt(node.from);
  const last = doc.lineAt(node.to);
  const info = active ? null : fenceInfo.exec(first.text);
  for (let n = first.number; n <= last.number; n++) {
    const line = doc.line(n);
    const classes = ["cm-lp-code"];
    if (n === first.number) classes.push("cm-lp-code-first");
    if (n === last.number && n !== first.number) classes.push("cm-lp-code-last");
    const attrs = n === first.number && info ? { "data-lang": info[1] } : undefined;
    b.add(Decoration.line({ class: classes.join(" "), attributes: attrs }).range(line.from));
    if (line.length > 0) b.add(codeText.range(line.from, line.to));
  }
  if (active) return;
  b.hide(first.from, first.to);
  if (last.number !== first.number && fenceClose.test(last.text)) b.hide(last.from, last.to);
}

function listMark(b: Builder, mark: SyntaxNode) {
  const item = mark.parent;
  const list = item?.parent;
  if (!item || !list) return;
  const task = item.getChild("Task");
  const marker = task?.getChild("TaskMarker");
  if (task && marker) {
    const checked = /[xX]/.test(b.state.doc.sliceString(marker.from, marker.to));
    b.replace(Decoration.replace({ widget: new CheckboxWidget(checked) }).range(mark.from, marker.to));
  } else if (list.name === "BulletList") {
    const cls = `cm-lp-bullet cm-lp-bullet-${listDepth(list) % 3}`;
    b.replace(Decoration.replace({ widget: new EmptyWidget(cls, true) }).range(mark.from, mark.to));
  } else if (list.name === "OrderedList") {
    b.add(listNumber.range(mark.from, mark.to));
  }
}

function insideCode(state: EditorState, pos: number): boolean {
  for (let n: SyntaxNode | null = syntaxTree(state).resolveInner(pos, 1); n; n = n.parent) {
    if (codeLike.has(n.name)) return true;
  }
  return false;
}

function wikiLinks(b: Builder, from: number, to: number, fmEnd: number) {
  const { state } = b;
  const doc = state.doc;
  for (let pos = Math.max(from, fmEnd); pos <= to; ) {
    const line = doc.lineAt(pos);
    pos = line.to + 1;
    if (!line.text.includes("[[") || b.isActive(line.from, line.from)) continue;
    for (const m of line.text.matchAll(wikiLink)) {
      const start = line.from + m.index!;
      const end = start + m[0].length;
      if (insideCode(state, start)) continue;
      if (m[1] === "!") {
        b.hide(start, end);
        if (line.text.trim() === m[0]) b.lineClass(start, "cm-lp-image-line");
        continue;
      }
      const target = m[2].trim();
      const heading = m[3]?.trim();
      if (target === "" && !heading) continue;
      const targetStart = start + 2;
      const headingEnd = targetStart + m[2].length + (m[3] !== undefined ? m[3].length + 1 : 0);
      let shownFrom: number, shownTo: number;
      if (m[4] !== undefined) {
        shownFrom = headingEnd + 1;
        shownTo = shownFrom + m[4].length;
      } else {
        shownFrom = targetStart;
        shownTo = headingEnd;
        if (m[3] !== undefined) {
          const hash = targetStart + m[2].length;
          if (target !== "") b.replace(wikiSeparator.range(hash, hash + 1));
          else b.hide(hash, hash + 1);
        }
      }
      b.hide(start, shownFrom);
      b.hide(shownTo, end);
      const attrs: Record<string, string> = { "data-wiki": target };
      if (heading !== undefined && m[3] !== undefined) attrs["data-heading"] = heading;
      if (shownFrom < shownTo) {
        b.add(Decoration.mark({ class: "cm-lp-link cm-lp-wikilink", attributes: attrs }).range(shownFrom, shownTo));
      }
    }
  }
}

function build(view: EditorView): DecorationSet {
  const fmEnd = view.state.field(frontMatterField, false) ?? 0;
  const b = new Builder(view.state, activeLines(view));
  for (const { from, to } of view.visibleRanges) {
    walk(b, from, to, fmEnd);
    wikiLinks(b, from, to, fmEnd);
  }
  return b.finish();
}

function toggleTask(view: EditorView, pos: number): boolean {
  if (view.state.readOnly) return false;
  const line = view.state.doc.lineAt(pos);
  const m = taskLine.exec(line.text);
  if (!m) return false;
  const at = line.from + m[1].length;
  view.dispatch({ changes: { from: at, to: at + 1, insert: m[2] === " " ? "x" : " " }, userEvent: "input.toggle" });
  return true;
}

function linkOf(el: HTMLElement): LinkTarget {
  if (el.dataset.wiki !== undefined) {
    return el.dataset.heading !== undefined ? { wiki: el.dataset.wiki, heading: el.dataset.heading } : { wiki: el.dataset.wiki };
  }
  return { href: el.dataset.href ?? "" };
}

/** Shows Markdown as it reads on every line the cursor is not on; toggles tasks; swallows link presses. */
export function livePreview(open: LinkOpener) {
  const plugin = ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = build(view);
      }
      update(u: ViewUpdate) {
        if (u.docChanged || u.viewportChanged || u.selectionSet || u.focusChanged || syntaxTree(u.startState) !== syntaxTree(u.state)) {
          this.decorations = build(u.view);
        }
      }
    },
    { decorations: (v) => v.decorations },
  );
  const mouse = EditorView.domEventHandlers({
    mousedown(event, view) {
      if (event.button !== 0 || event.shiftKey || !(event.target instanceof Element)) return false;
      const box = event.target.closest(".cm-lp-task");
      if (box instanceof HTMLElement) {
        event.preventDefault();
        toggleTask(view, view.posAtDOM(box));
        return true;
      }
      const link = event.target.closest(".cm-lp-link");
      if (link instanceof HTMLElement) {
        event.preventDefault();
        open(linkOf(link));
        return true;
      }
      return false;
    },
    click(event) {
      // The checkbox shows the document's state; its own toggling is left out.
      if (event.target instanceof Element && event.target.closest(".cm-lp-task")) event.preventDefault();
      return false;
    },
  });
  return [plugin, mouse];
}
