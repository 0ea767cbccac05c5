import { describe, expect, it } from "vitest";
import { validateTheme } from "./validateTheme";

describe("validateTheme refuses", () => {
  it.each([
    ["null", null],
    ["a text", "dark"],
    ["a number", 3],
    ["an array", [{ base: "dark" }]],
    ["no base", { name: "x" }],
    ["another base", { base: "sepia" }],
    ["a base in capitals", { base: "Dark" }],
  ])("%s", (_, value) => {
    expect(validateTheme("t", value, false)).toBeUndefined();
  });
});

describe("validateTheme keeps", () => {
  const base = { base: "dark" };

  it("the whole value as file, the id and the own flag", () => {
    const file = { base: "light", accent: "#3366CC" };
    const theme = validateTheme("followed", file, true)!;
    expect(theme.file).toBe(file);
    expect(theme).toMatchObject({ id: "followed", name: "followed", base: "light", own: true });
    expect(theme.roundness).toBeUndefined();
    expect(theme.vars).toEqual([]);
  });

  it.each([
    ["a trimmed name", { name: "  Night " }, { name: "Night" }],
    ["the id for a blank name", { name: " \t " }, { name: "t" }],
    ["the id for a name that is no text", { name: 5 }, { name: "t" }],
    [
      "information texts, trimmed",
      { description: " d ", author: "A", authorUrl: " u ", version: "2" },
      { description: "d", author: "A", authorUrl: "u", version: "2" },
    ],
  ])("%s", (_, extra, expected) => {
    expect(validateTheme("t", { ...base, ...extra }, false)).toMatchObject(expected);
  });

  it("no blank information texts", () => {
    const theme = validateTheme("t", { ...base, description: " ", author: 1 }, false)!;
    expect("description" in theme).toBe(false);
    expect("author" in theme).toBe(false);
  });

  it.each([
    ["rose", "rose"],
    ["#ABCDEF", "#ABCDEF"],
    ["#3366cc", "#3366cc"],
    ["purple", "lime"],
    ["#abc", "lime"],
    ["#abcdef0", "lime"],
    [" rose", "lime"],
    [12, "lime"],
    [undefined, "lime"],
  ])("accent %j as %j", (accent, expected) => {
    expect(validateTheme("t", { ...base, accent }, false)!.accent).toBe(expected);
  });

  it.each([
    [0, 0],
    [1.5, 1.5],
    [3, 3],
    [3.5, undefined],
    [-0.1, undefined],
    ["2", undefined],
    [null, undefined],
  ])("roundness %j as %j", (roundness, expected) => {
    expect(validateTheme("t", { ...base, roundness }, false)!.roundness).toBe(expected);
  });
});

describe("validateTheme vars", () => {
  const at199 = "a".repeat(199);
  const at200 = "a".repeat(200);

  it.each([
    ["gray-0", "#111", ["gray-0", "#111"]],
    ["bg2", "  #000  ", ["bg2", "#000"]],
    ["a", at199, ["a", at199]],
    // Length counts before trimming.
    ["a", ` ${"a".repeat(198)} `, undefined],
    ["a", at200, undefined],
    ["Gray-0", "#111", undefined],
    ["0gray", "#111", undefined],
    ["-gray", "#111", undefined],
    ["gray_0", "#111", undefined],
    ["grày", "#111", undefined],
    ["bg", "#000; color: red", undefined],
    ["bg", "x{", undefined],
    ["bg", "}", undefined],
    ["bg", 0, undefined],
    ["bg", null, undefined],
  ])("%j: %j", (name, value, kept) => {
    const theme = validateTheme("t", { base: "dark", vars: { [name]: value, keep: "1px" } }, false)!;
    expect(theme.vars).toEqual(kept ? [kept, ["keep", "1px"]] : [["keep", "1px"]]);
  });

  it("keeps the file's order and ignores vars that are no object", () => {
    const theme = validateTheme("t", { base: "dark", vars: { b: "2", a: "1", c: "3" } }, false)!;
    expect(theme.vars.map(([n]) => n)).toEqual(["b", "a", "c"]);
    for (const vars of [null, "x", ["a"], 3]) {
      expect(validateTheme("t", { base: "dark", vars }, false)!.vars).toEqual([]);
    }
  });
});
