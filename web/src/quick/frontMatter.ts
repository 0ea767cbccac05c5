import { StateField, type Text } from "@codemirror/state";
import { frontMatterEnd } from "./noteText";

const frontMatterScan = 65_536;

// A block starts with a "---" line (the document's line breaks read as "\n"): without one there
// is nothing to search, which is what typing in a note without front matter finds at once.
function find(doc: Text): number | null {
  if (doc.sliceString(0, 4) !== "---\n") return null;
  return frontMatterEnd(doc.sliceString(0, frontMatterScan));
}

/** The end of a leading front-matter block, searched in the document's first 64 Ki characters. */
export const frontMatterField = StateField.define<number | null>({
  create: (state) => find(state.doc),
  update(value, tr) {
    if (!tr.docChanged) return value;
    if (value !== null && tr.startState.doc.sliceString(value - 1, value) === "\n") {
      let after = true;
      tr.changes.iterChangedRanges((fromA) => {
        if (fromA < value) after = false;
      });
      if (after) return value;
    }
    return find(tr.state.doc);
  },
});
