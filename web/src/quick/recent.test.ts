import { describe, expect, it } from "vitest";
import { ageText, recentRows, rowMeta, withoutTemplates, type Listed } from "./recent";

const now = Date.UTC(2024, 2, 5, 12);
const rec = (path: string, modified = now): Listed => ({ path, title: path.replace(/^.*\//, "").replace(/\.md$/, ""), modified });

describe("ageText", () => {
  it.each([
    [0, "now"],
    [59, "now"],
    [59.999, "now"],
    [60, "1m"],
    [3599, "59m"],
    [3600, "1h"],
    [86_399, "23h"],
    [86_400, "1d"],
    [10 * 86_400 + 5, "10d"],
    [-3600, "now"],
  ])("%s seconds ago is %s", (seconds, text) => {
    expect(ageText(now - seconds * 1000, now)).toBe(text);
  });
});

describe("rowMeta", () => {
  it.each([
    [rec("Projects/Alpha/plan.md", now - 3 * 3600 * 1000), "Projects/Alpha · 3h"],
    [rec("root.md", now - 120 * 1000), "2m"],
  ])("%o shows %s", (record, meta) => {
    expect(rowMeta(record, now)).toBe(meta);
  });
});

describe("recentRows", () => {
  const list = Array.from({ length: 60 }, (_, i) => rec(i % 2 ? `Projects/n${i}.md` : `n${i}.md`));

  it("shows the first 40 records for an empty search", () => {
    expect(recentRows(list, "  ").map((r) => r.path)).toEqual(list.slice(0, 40).map((r) => r.path));
  });

  it("keeps the records whose path holds the search in any letter case, not their title", () => {
    const rows = recentRows([...list, rec("Other/projects.md"), rec("x.md")], " PROJECTS/ ");
    expect(rows).toHaveLength(30);
    expect(rows.every((r) => r.path.startsWith("Projects/"))).toBe(true);
    expect(recentRows([{ path: "a.md", title: "Projects", modified: 0 }], "projects")).toEqual([]);
  });
});

describe("withoutTemplates", () => {
  const list = [rec("Templates/Daily.md"), rec("TemplatesOld/a.md"), rec("b.md"), rec("x/Templates/c.md")];
  it.each([
    ["Templates", ["TemplatesOld/a.md", "b.md", "x/Templates/c.md"]],
    ["", list.map((r) => r.path)],
    [undefined, list.map((r) => r.path)],
  ])("with the templates folder %j", (folder, paths) => {
    expect(withoutTemplates(list, folder).map((r) => r.path)).toEqual(paths);
  });
});
