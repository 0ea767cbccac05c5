import { describe, expect, it } from "vitest";
import { dailyEntry, dailyTarget, withMd } from "./daily";
import { noteSettings } from "./noteSettings";

process.env.TZ = "Europe/Berlin";

const at = () => new Date(2024, 2, 5, 9, 30, 0);

describe("withMd", () => {
  it.each([
    ["Templates/Daily", "Templates/Daily.md"],
    ["Templates/Daily.md", "Templates/Daily.md"],
    ["a.MD", "a.MD.md"],
    ["", ".md"],
  ])("%j gives %j", (path, out) => {
    expect(withMd(path)).toBe(out);
  });
});

describe("dailyTarget", () => {
  it.each([
    ["defaults", {}, null, { path: "Daily/2024-03-05.md", newNote: "# 2024-03-05\n\n" }],
    ["cortex root", { dailyFolder: "" }, null, { path: "2024-03-05.md", newNote: "# 2024-03-05\n\n" }],
    [
      "sub-folders in the format",
      { dailyFormat: "YYYY/MM/YYYY-MM-DD" },
      null,
      { path: "Daily/2024/03/2024-03-05.md", newNote: "# 2024-03-05\n\n" },
    ],
    [
      "a template",
      { dailyFormat: "YYYY/[W]WW", dateFormat: "D MMM", timeFormat: "H:mm" },
      "# {{title}}\n{{date:YYYY}} {{time}}\n",
      { path: "Daily/2024/W10.md", newNote: "# W10\n2024 9:30\n" },
    ],
    ["an empty template", {}, "", { path: "Daily/2024-03-05.md", newNote: "" }],
  ])("%s", (_name, settings, template, target) => {
    expect(dailyTarget(at(), noteSettings(settings), template)).toEqual(target);
  });
});

describe("dailyEntry", () => {
  it.each([
    ["  first\n\nsecond  \n", "- 09:30 first\n\n  second"],
    ["first", "- 09:30 first"],
    ["a\r\n  b\r\n \r\nc", "- 09:30 a\n    b\n\n  c"],
    ["- already a list", "- 09:30 - already a list"],
  ])("%j", (text, entry) => {
    expect(dailyEntry(text, "09:30")).toBe(entry);
  });

  it.each(["", "   ", "\n\t\r\n"])("is none for the blank text %j", (text) => {
    expect(dailyEntry(text, "09:30")).toBeNull();
  });
});
