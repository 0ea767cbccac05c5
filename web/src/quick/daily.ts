import { formatDate } from "./formatDate";
import type { NoteSettings } from "./noteSettings";
import { fillTemplate } from "./templates";

export function withMd(path: string): string {
  return path.endsWith(".md") ? path : path + ".md";
}

/** The path as the page shows it: without its ".md". */
export function withoutMd(path: string): string {
  return path.replace(/\.md$/, "");
}

export interface DailyTarget {
  path: string;
  newNote: string;
}

/** The daily note of a moment: its path and the text it gets when it does not exist yet. */
export function dailyTarget(moment: Date, settings: NoteSettings, templateText: string | null): DailyTarget {
  const name = formatDate(moment, settings.dailyFormat);
  const base = name.slice(name.lastIndexOf("/") + 1);
  const path = (settings.dailyFolder !== "" ? settings.dailyFolder + "/" : "") + name + ".md";
  const newNote =
    templateText === null
      ? "# " + base + "\n\n"
      : fillTemplate(templateText, base, moment, settings.dateFormat, settings.timeFormat);
  return { path, newNote };
}

/** A list item with the time and the first line; further lines indented under it. Null when blank. */
export function dailyEntry(text: string, time: string): string | null {
  const lines = text.trim().split("\n").map((l) => l.replace(/\r$/, ""));
  if (lines[0] === "") return null;
  return lines
    .map((line, i) => (i === 0 ? "- " + time + " " + line : /\S/.test(line) ? "  " + line : ""))
    .join("\n");
}
