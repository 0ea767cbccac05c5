import type { Listed } from "../shared/commands";

export type { Listed } from "../shared/commands";

export const maxRows = 40;

/** The rows the sidebar shows: records whose path holds the search text, at most 40. */
export function recentRows(list: readonly Listed[], search: string): Listed[] {
  const needle = search.trim().toLowerCase();
  const kept = needle === "" ? list : list.filter((r) => r.path.toLowerCase().includes(needle));
  return kept.slice(0, maxRows);
}

/** The list without the notes of the templates folder. */
export function withoutTemplates(list: readonly Listed[], templatesFolder: string | undefined): Listed[] {
  if (!templatesFolder) return list.slice();
  const prefix = templatesFolder + "/";
  return list.filter((r) => !r.path.startsWith(prefix));
}

/** How long ago a note changed: "now", minutes, hours or days, rounded down. */
export function ageText(modified: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - modified) / 1000));
  if (seconds < 60) return "now";
  if (seconds < 3600) return Math.floor(seconds / 60) + "m";
  if (seconds < 86_400) return Math.floor(seconds / 3600) + "h";
  return Math.floor(seconds / 86_400) + "d";
}

/** The row's details: the folder part of the path and " · ", then the age. */
export function rowMeta(record: Listed, now: number): string {
  const slash = record.path.lastIndexOf("/");
  const folder = slash >= 0 ? record.path.slice(0, slash) + " · " : "";
  return folder + ageText(record.modified, now);
}
