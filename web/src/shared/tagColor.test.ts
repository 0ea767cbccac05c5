import { describe, expect, it } from "vitest";
import { tagColor } from "./tagColor";
import { accentColor, accents, isAccent, tagAccents } from "./accents";

describe("tagColor", () => {
  it.each([
    ["", "green"],
    ["abc", "green"],
    ["project", "orange"],
    ["idea", "rose"],
    ["é", "lime"],
    ["日本", "rose"],
    // Outside the Basic Multilingual Plane: both surrogate units are hashed in turn.
    ["😀", "teal"],
    ["a😀b", "amber"],
    ["work-in-progress", "lime"],
  ])("%j is %s", (tag, colour) => {
    expect(tagColor(tag)).toBe(colour);
  });

  it("never picks gray", () => {
    const seen = new Set(Array.from({ length: 500 }, (_, i) => tagColor(`tag-${i}`)));
    expect(seen.has("gray")).toBe(false);
    expect(seen.size).toBe(10);
  });
});

describe("accent palette", () => {
  it("has eleven accents, the tag accents without gray", () => {
    expect(accents.map((a) => a.id)).toEqual([
      "lime", "green", "teal", "cyan", "blue", "violet", "rose", "coral", "orange", "amber", "gray",
    ]);
    expect(tagAccents.map((a) => a.id)).toEqual(accents.slice(0, 10).map((a) => a.id));
  });

  it.each([
    ["rose", "dark", "#ee88b8"],
    ["rose", "light", "#c0397b"],
    ["gray", "light", "#6b6b6b"],
    ["purple", "dark", "#c6e45a"],
    ["purple", "light", "#5c7a0c"],
  ] as const)("accentColor(%s, %s) is %s", (id, base, colour) => {
    expect(accentColor(id, base)).toBe(colour);
  });

  it("knows its ids only", () => {
    expect(isAccent("teal")).toBe(true);
    expect(isAccent("Teal")).toBe(false);
    expect(isAccent("#c6e45a")).toBe(false);
  });
});
