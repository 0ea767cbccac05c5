/** The desktop app's note settings, as the quick page uses them. */
export interface NoteSettings {
  dailyFolder: string;
  dailyFormat: string;
  dailyTemplate: string;
  templatesFolder: string;
  dateFormat: string;
  timeFormat: string;
}

export const defaultNoteSettings: Readonly<NoteSettings> = Object.freeze({
  dailyFolder: "Daily",
  dailyFormat: "YYYY-MM-DD",
  dailyTemplate: "Templates/Daily.md",
  templatesFolder: "Templates",
  dateFormat: "YYYY-MM-DD",
  timeFormat: "HH:mm",
});

const keys = Object.keys(defaultNoteSettings) as (keyof NoteSettings)[];

/** Each key takes the given value's string (empty included), else its default. */
export function noteSettings(value: unknown): NoteSettings {
  const out: NoteSettings = { ...defaultNoteSettings };
  if (value === null || typeof value !== "object" || Array.isArray(value)) return out;
  const record = value as Record<string, unknown>;
  for (const key of keys) {
    const v = Object.prototype.hasOwnProperty.call(record, key) ? record[key] : undefined;
    if (typeof v === "string") out[key] = v;
  }
  return out;
}
