/** A note as the quick page writes it: front matter, a level-one title heading and the body. */
export interface NoteParts {
  frontmatter: string;
  title: string;
  body: string;
}

/** Whether the text holds nothing but white space. */
export const blank = (text: string) => !/\S/.test(text);

/** Position just after the closing line of a leading front-matter block, or null. */
export function frontMatterEnd(text: string): number | null {
  const eol = text.startsWith("---\r\n") ? "\r\n" : "\n";
  const opening = "---" + eol;
  if (!text.startsWith(opening)) return null;
  let pos = opening.length;
  while (pos < text.length) {
    const lf = text.indexOf("\n", pos);
    const end = lf < 0 ? text.length : lf + 1;
    // Every carriage return and line feed at the end of the line goes, as the tray reads it.
    const line = text.slice(pos, end).replace(/[\r\n]+$/, "");
    if (line === "---" || line === "...") return end;
    pos = end;
  }
  return null;
}

/** Drops leading blank lines, keeping the indentation of the first line with content. */
function dropLeadingBlankLines(text: string): string {
  const lead = /^\s*/.exec(text)![0];
  const lf = lead.lastIndexOf("\n");
  return lf < 0 ? text : text.slice(lf + 1);
}

export function splitNote(text: string, fallbackTitle = ""): NoteParts {
  const end = frontMatterEnd(text) ?? 0;
  const frontmatter = text.slice(0, end);
  const rest = dropLeadingBlankLines(text.slice(end));
  if (/^#[ \t]/.test(rest)) {
    const lf = rest.indexOf("\n");
    const line = lf < 0 ? rest : rest.slice(0, lf);
    const after = lf < 0 ? "" : rest.slice(lf + 1);
    return { frontmatter, title: line.slice(1).trim(), body: dropLeadingBlankLines(after) };
  }
  return { frontmatter, title: fallbackTitle, body: rest };
}

export function composeNote(parts: NoteParts): string {
  let out = "";
  if (parts.frontmatter !== "") out += parts.frontmatter.trimEnd() + "\n\n";
  if (/\S/.test(parts.body)) out += "# " + parts.title + "\n\n" + parts.body.trimEnd() + "\n";
  else out += "# " + parts.title + "\n";
  return out;
}

/** The lines of a text, without their line feeds, one at a time. */
export function* linesOf(text: string): Generator<string> {
  for (let start = 0; start <= text.length; ) {
    const lf = text.indexOf("\n", start);
    const end = lf < 0 ? text.length : lf;
    yield text.slice(start, end);
    start = end + 1;
  }
}

/** A title from the first line with content: at least 3 words or 10 characters, at most 6 words. */
export function deriveTitle(text: string): string {
  return deriveTitleOfLines(linesOf(text));
}

/** `deriveTitle` of the text made of these lines; it reads no further than the first line with content. */
export function deriveTitleOfLines(lines: Iterable<string>): string {
  for (const raw of lines) {
    const line = raw
      .replace(/\r$/, "")
      .replace(/^[#>*\-+\s]+/, "")
      .replace(/[*_`]/g, "")
      .trim();
    if (line === "") continue;
    const words = line.split(/\s+/).filter((w) => w !== "");
    if (words.length < 3 && line.length < 10) return "";
    return words.slice(0, 6).join(" ").replace(/[.,;:!?]+$/, "");
  }
  return "";
}
