// Turning a theme file (any JSON value) into a theme record. Only what passes these checks ever
// reaches the page's CSS, and only as custom-property values.
import { isAccent, type ThemeBase } from "./accents";
import { isPlainObject } from "./persistedStore";

export interface ThemeRecord {
  id: string;
  name: string;
  description?: string;
  author?: string;
  authorUrl?: string;
  version?: string;
  base: ThemeBase;
  accent: string;
  roundness?: number;
  vars: [string, string][];
  file: unknown;
  own: boolean;
}

const varName = /^[a-z][a-z0-9-]*$/;
const hexColour = /^#[0-9a-f]{6}$/i;
const forbiddenInValue = /[;{}]/;
// Values this long or longer are dropped (counted in UTF-16 code units, before trimming).
export const varValueLimit = 200;

function text(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const trimmed = value.trim();
  return trimmed === "" ? undefined : trimmed;
}

function keptVars(value: unknown): [string, string][] {
  if (!isPlainObject(value)) return [];
  const kept: [string, string][] = [];
  for (const [name, entry] of Object.entries(value)) {
    if (!varName.test(name)) continue;
    if (typeof entry !== "string" || entry.length >= varValueLimit) continue;
    if (forbiddenInValue.test(entry)) continue;
    kept.push([name, entry.trim()]);
  }
  return kept;
}

export function validateTheme(id: string, value: unknown, own: boolean): ThemeRecord | undefined {
  if (!isPlainObject(value)) return undefined;
  const base = value.base;
  if (base !== "dark" && base !== "light") return undefined;
  const accent =
    typeof value.accent === "string" && (isAccent(value.accent) || hexColour.test(value.accent))
      ? value.accent
      : "lime";
  const roundness =
    typeof value.roundness === "number" && value.roundness >= 0 && value.roundness <= 3
      ? value.roundness
      : undefined;
  const record: ThemeRecord = {
    id,
    name: text(value.name) ?? id,
    base,
    accent,
    vars: keptVars(value.vars),
    file: value,
    own,
  };
  const description = text(value.description);
  const author = text(value.author);
  const authorUrl = text(value.authorUrl);
  const version = text(value.version);
  if (description !== undefined) record.description = description;
  if (author !== undefined) record.author = author;
  if (authorUrl !== undefined) record.authorUrl = authorUrl;
  if (version !== undefined) record.version = version;
  if (roundness !== undefined) record.roundness = roundness;
  return record;
}
