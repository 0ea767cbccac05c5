import { formatDate } from "./formatDate";

const placeholder = /\{\{\s*(title|date|time)\s*(?::([^}]*))?\}\}/gi;

/**
 * Replaces the title, date and time placeholders of a template in one pass; the values
 * inserted are never scanned again, so a title holding "{{date}}" or "$&" stays as typed.
 */
export function fillTemplate(
  template: string,
  title: string,
  moment: Date,
  dateFormat: string,
  timeFormat: string,
): string {
  return template.replace(placeholder, (_whole, name: string, format: string | undefined) => {
    const kind = name.toLowerCase();
    if (kind === "title") return title;
    const own = (format ?? "").trim();
    return formatDate(moment, own !== "" ? own : kind === "date" ? dateFormat : timeFormat).trim();
  });
}
