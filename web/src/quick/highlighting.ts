import { syntaxTree, type HighlightStyle } from "@codemirror/language";
import { Prec, RangeSetBuilder } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { Tree } from "@lezer/common";
import { highlightTree, type Highlighter } from "@lezer/highlight";

type Put = (from: number, to: number, classes: string) => void;

/**
 * Highlights `from`..`to` of a document's tree. A tree cut in sections (unnamed nodes under the
 * top) is highlighted section by section, only where a section meets the range: a walk from the
 * top would step through every block before the range, in a long note thousands on each key.
 * Block styles never depend on the top node, so each section highlights as it would in the whole.
 */
export function highlightRange(tree: Tree, highlighter: Highlighter, from: number, to: number, put: Put) {
  const { children, positions } = tree;
  const sectioned = tree.type.isTop && children.length > 0 && children.every((c) => c instanceof Tree && c.type.isAnonymous);
  if (!sectioned) {
    highlightTree(tree, highlighter, put, from, to);
    return;
  }
  // The first section that ends after `from`.
  let lo = 0, hi = children.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (positions[mid] + children[mid].length <= from) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo; i < children.length && positions[i] < to; i++) {
    const at = positions[i], section = children[i] as Tree;
    highlightTree(section, highlighter, (f, t, classes) => put(f + at, t + at, classes), Math.max(0, from - at), Math.min(section.length, to - at));
  }
}

/** Syntax highlighting of the visible ranges with one highlight style. */
export function highlighting(style: HighlightStyle) {
  const marks: Record<string, Decoration> = Object.create(null);
  const build = (view: EditorView, tree: Tree): DecorationSet => {
    if (!tree.length) return Decoration.none;
    const builder = new RangeSetBuilder<Decoration>();
    for (const { from, to } of view.visibleRanges) {
      highlightRange(tree, style, from, to, (f, t, classes) => builder.add(f, t, (marks[classes] ??= Decoration.mark({ class: classes }))));
    }
    return builder.finish();
  };
  const plugin = ViewPlugin.fromClass(
    class {
      tree: Tree;
      decorations: DecorationSet;
      decoratedTo: number;
      constructor(view: EditorView) {
        this.tree = syntaxTree(view.state);
        this.decorations = build(view, this.tree);
        this.decoratedTo = view.viewport.to;
      }
      update(u: ViewUpdate) {
        const tree = syntaxTree(u.state);
        const { viewport } = u.view;
        const mapped = u.changes.mapPos(this.decoratedTo, 1);
        if (tree.length < viewport.to && tree.type === this.tree.type && mapped >= viewport.to) {
          // The parse has not reached the visible text yet: keep what was drawn until it has.
          this.decorations = this.decorations.map(u.changes);
          this.decoratedTo = mapped;
        } else if (tree !== this.tree || u.viewportChanged) {
          this.tree = tree;
          this.decorations = build(u.view, tree);
          this.decoratedTo = viewport.to;
        }
      }
    },
    { decorations: (v) => v.decorations },
  );
  return [Prec.high(plugin), style.module ? EditorView.styleModule.of(style.module) : []];
}
