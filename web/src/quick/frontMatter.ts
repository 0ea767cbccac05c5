import { StateField } from "@codemirror/state";
import { frontMatterEnd } from "./noteText";

const frontMatterScan = 65_536;

/** The end of a leading front-matter block, searched in the document's first 64 Ki characters. */
export const frontMatterField = StateField.define<number | null>({
  create: (state) => frontMatterEnd(state.doc.sliceString(0, frontMatterScan)),
  update(value, tr) {
    if (!tr.docChanged) return value;
    if (value !== null && tr.startState.doc.sliceString(value - 1, value) === "\n") {
      let after = true;
      tr.changes.iterChangedRanges((fromA) => {
        if (fromA < value) after = false;
      });
      if (after) return value;
    }
    return frontMatterEnd(tr.state.doc.sliceString(0, frontMatterScan));
  },
});
