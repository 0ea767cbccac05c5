import { describe, expect, it } from "vitest";
import { fillTemplate } from "./templates";

process.env.TZ = "Europe/Berlin";

const at = () => new Date(2024, 2, 5, 9, 30, 0);
const fill = (template: string, title = "Plan") => fillTemplate(template, title, at(), "YYYY-MM-DD", "HH:mm");

describe("fillTemplate", () => {
  it.each([
    ["{{title}} on {{date}} at {{time}}", "Plan on 2024-03-05 at 09:30"],
    ["{{ Date : D }}", "5"],
    ["{{date:}}", "2024-03-05"],
    ["{{date:  }}", "2024-03-05"],
    ["{{time:h a}}", "9 am"],
    ["{{TIME}}", "09:30"],
    ["{{title:YYYY}}", "Plan"],
    ["{{weather}}", "{{weather}}"],
    ["{{ date:[Q]Q }}", "Q1"],
    ["{{date", "{{date"],
    ["{title}", "{title}"],
    ["{{date:a}b}}", "{{date:a}b}}"],
    ["---\ncreated: {{date}}\n---\n# {{title}}\n", "---\ncreated: 2024-03-05\n---\n# Plan\n"],
  ])("%j gives %j", (template, out) => {
    expect(fill(template)).toBe(out);
  });

  it.each([
    ["$&", "# $&"],
    ["$1 $$ $' $`", "# $1 $$ $' $`"],
    ["{{date}}", "# {{date}}"],
    ["About {{time}} and {{title}}", "# About {{time}} and {{title}}"],
  ])("inserts the title %j as typed", (title, out) => {
    expect(fill("# {{title}}", title)).toBe(out);
  });
});
