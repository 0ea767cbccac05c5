import { describe, expect, it } from "vitest";
import { noteSettings, defaultNoteSettings } from "./noteSettings";
import { composeNote, deriveTitle, frontMatterEnd, splitNote } from "./noteText";
import frontMatterCases from "../../../tests/vectors/front-matter.json";

describe("noteSettings", () => {
  it.each([
    ["null", null],
    ["a list", ["Daily"]],
    ["a number", 7],
    ["numbers as values", { dailyFolder: 1, dailyFormat: 2, templatesFolder: false }],
  ])("gives the defaults for %s", (_name, value) => {
    expect(noteSettings(value)).toEqual(defaultNoteSettings);
  });

  it("takes every string, the empty string included, and keeps defaults for the rest", () => {
    expect(noteSettings({ templatesFolder: "", dailyFolder: "Journal", timeFormat: null, extra: "x" })).toEqual({
      ...defaultNoteSettings,
      templatesFolder: "",
      dailyFolder: "Journal",
    });
  });
});

// The table of cases that the tray's own tests read too, so both sides split a note alike.
const shared: { cases: { name: string; text: string; front: string | null; body: string }[] } = frontMatterCases;

describe("frontMatterEnd on the shared cases", () => {
  it("reads the table", () => {
    expect(shared.cases.length).toBeGreaterThanOrEqual(20);
  });
  it.each(shared.cases.map((c) => [c.name, c] as const))("%s", (_name, c) => {
    const end = frontMatterEnd(c.text);
    if (c.front === null) {
      expect(end).toBeNull();
    } else {
      expect(end).not.toBeNull();
      expect(c.text.slice(end!)).toBe(c.body);
    }
  });
});

describe("frontMatterEnd", () => {
  it.each([
    ["closed by ---", "---\na: 1\n---\nbody", 13],
    ["closed by ...", "---\na: 1\n...\nbody", 13],
    ["CRLF closed by ---", "---\r\na: 1\r\n---\r\nbody", 16],
    ["CRLF closed by ...", "---\r\na: 1\r\n...\r\n", 16],
    ["closing line at the very end", "---\na: 1\n---", 12],
    ["empty block", "---\n---\n", 8],
    ["closing line with a trailing space does not close", "---\na: 1\n--- \nbody", null],
    ["unclosed", "---\na: 1\nbody\n", null],
    ["no opening line", "# Title\n---\n", null],
    ["opening line with text after it", "--- x\n---\n", null],
    ["bare ---", "---", null],
    ["empty text", "", null],
  ])("%s", (_name, text, end) => {
    expect(frontMatterEnd(text)).toBe(end);
  });
});

describe("splitNote", () => {
  it.each([
    [
      "front matter, heading and body",
      "---\nid: 1\n---\n\n# Plan \n\n\n  indented body\nmore\n",
      "",
      { frontmatter: "---\nid: 1\n---\n", title: "Plan", body: "  indented body\nmore\n" },
    ],
    [
      "no front matter nor heading",
      "\n\n  first line\nsecond",
      "Fallback",
      { frontmatter: "", title: "Fallback", body: "  first line\nsecond" },
    ],
    ["'## Plan' is body", "## Plan\ntext", "T", { frontmatter: "", title: "T", body: "## Plan\ntext" }],
    ["'#Plan' is body", "#Plan\ntext", "", { frontmatter: "", title: "", body: "#Plan\ntext" }],
    ["heading with a tab, no body", "#\tTabbed", "", { frontmatter: "", title: "Tabbed", body: "" }],
    [
      "unclosed front matter is body",
      "---\na: 1\n",
      "F",
      { frontmatter: "", title: "F", body: "---\na: 1\n" },
    ],
  ])("%s", (_name, text, fallback, parts) => {
    expect(splitNote(text, fallback)).toEqual(parts);
  });

  it("takes an empty fallback title when none is given", () => {
    expect(splitNote("just text").title).toBe("");
  });
});

describe("composeNote", () => {
  it.each([
    ["title and body", { frontmatter: "", title: "T", body: "body  \n\n" }, "# T\n\nbody\n"],
    ["blank body", { frontmatter: "", title: "T", body: " \n\t" }, "# T\n"],
    [
      "front matter ending in blank lines",
      { frontmatter: "---\na: 1\n---\n\n\n\n", title: "T", body: "" },
      "---\na: 1\n---\n\n# T\n",
    ],
    [
      "front matter and body",
      { frontmatter: "---\na: 1\n---\n", title: "Plan", body: "- one\n- two" },
      "---\na: 1\n---\n\n# Plan\n\n- one\n- two\n",
    ],
  ])("%s", (_name, parts, text) => {
    expect(composeNote(parts)).toBe(text);
  });

  it.each([
    "# Plan\n\nbody\n",
    "---\nid: x\n---\n\n# Plan\n\n- a\n  - b\n",
    "# Only a title\n",
  ])("round-trips %j", (text) => {
    expect(composeNote(splitNote(text))).toBe(text);
  });
});

describe("deriveTitle", () => {
  it.each([
    ["Hi there", ""],
    ["Groceries list", "Groceries list"],
    ["## Call the bank about the trip to Rome tomorrow.", "Call the bank about the trip"],
    ["Meeting notes: Q3 planning.", "Meeting notes: Q3 planning"],
    ["**Bold** _idea_ here", "Bold idea here"],
    ["- [ ] buy milk and eggs", "[ ] buy milk and eggs"],
    ["---\n#\n> \nWrite the weekly report?!", "Write the weekly report"],
    ["\r\n  \r\nThree small words\r\n", "Three small words"],
    ["", ""],
    ["  \n\n\t", ""],
    ["Hi\nthis second line is never looked at", ""],
  ])("%j gives %j", (text, title) => {
    expect(deriveTitle(text)).toBe(title);
  });
});
