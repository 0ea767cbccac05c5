import { afterEach, describe, expect, it } from "vitest";

// jsdom lays nothing out; the editor measures what it can.
Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();
import { createEditor } from "./editor";
import { warmUpEditor, warmUpRounds } from "./warmUp";

const noop = () => {};
const actions = { save: noop, cycle: noop, close: noop, toggleSidebar: noop, startNew: noop, focusTitle: () => false, dictating: () => false };

afterEach(() => document.body.replaceChildren());

describe("warmUpEditor", () => {
  it("types into a hidden editor the way the browser and the keys do, then leaves nothing behind", async () => {
    const before = document.body.innerHTML;
    const warming = warmUpEditor(document, { delay: 0, pause: 0 });
    await new Promise((resolve) => setTimeout(resolve, 0));
    const box = document.body.lastElementChild as HTMLElement;
    expect(box.getAttribute("aria-hidden")).toBe("true");
    expect(box.style.visibility).toBe("hidden");
    const text = await warming.done;
    // The editor read the characters typed into its DOM, on a new line and after text, and Enter
    // went through its key bindings: a line for each round.
    const typed = text.split("> a quote\n\n")[1].split("\n");
    expect(typed.length).toBe(warmUpRounds + 1);
    expect(typed[0]).toMatch(/^ab ?$/);
    expect(typed.slice(1, warmUpRounds).every((line) => /^dab ?$/.test(line))).toBe(true);
    expect(typed[warmUpRounds]).toBe("d");
    expect(document.body.innerHTML).toBe(before);
  });

  it("stops at once when asked, and the page's own editor hears nothing of it", async () => {
    const changes: string[] = [];
    const editor = createEditor({ parent: document.body.appendChild(document.createElement("div")), actions, onChange: (t) => changes.push(t.toString()) });
    const warming = warmUpEditor(document, { delay: 0, pause: 5 });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(document.body.children.length).toBe(2);
    warming.stop();
    await warming.done;
    expect(document.body.children.length).toBe(1);
    expect(changes).toEqual([]);
    expect(editor.state.doc.toString()).toBe("");
    editor.destroy();
  });
});
