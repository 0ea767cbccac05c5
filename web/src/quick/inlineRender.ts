/**
 * A small Markdown inline renderer that builds DOM nodes (never HTML text): code, strong, em,
 * strike-through, wiki links and links; the text between them loses its backslash escapes.
 */

const escapable = "\\`*_{}[]()#+-.!|~";
const wordChar = /[\p{L}\p{N}_]/u;
const space = /\s/;

interface Match {
  length: number;
  build(doc: Document): Node;
}

function element(doc: Document, tag: string, inner?: string): HTMLElement {
  const el = doc.createElement(tag);
  if (inner !== undefined) renderInline(inner, el);
  return el;
}

function emphasis(text: string, at: number, mark: "*" | "_"): number | null {
  const before = at > 0 ? text[at - 1] : "";
  const next = text[at + 1] ?? "";
  if (next === "" || space.test(next) || next === mark) return null;
  if (before !== "" && (wordChar.test(before) || (mark === "*" && before === "*"))) return null;
  for (let i = at + 2; i < text.length; i++) {
    if (text[i] !== mark || space.test(text[i - 1])) continue;
    if (mark === "_" && i + 1 < text.length && wordChar.test(text[i + 1])) continue;
    return i;
  }
  return null;
}

const wiki = /^(!)?\[\[([^[\]|#\n]*)(?:#([^[\]|\n]*))?(?:\|([^[\]\n]*))?\]\]/;
const link = /^\[([^\]\n]*)\]\(([^()\s]*)(?: +"[^"]*")?\)/;

function matchAt(text: string, i: number): Match | null {
  const rest = text.slice(i);
  const code = /^(`+)([\s\S]+?)\1(?!`)/.exec(rest);
  if (code && !rest.startsWith(code[1] + "`")) {
    return { length: code[0].length, build: (d) => { const el = d.createElement("code"); el.textContent = code[2]; return el; } };
  }
  const strong = /^(\*\*|__)([\s\S]+?)\1/.exec(rest);
  if (strong) return { length: strong[0].length, build: (d) => element(d, "strong", strong[2]) };
  if (text[i] === "*" || text[i] === "_") {
    const end = emphasis(text, i, text[i] as "*" | "_");
    if (end !== null) return { length: end - i + 1, build: (d) => element(d, "em", text.slice(i + 1, end)) };
  }
  const del = /^~~([\s\S]+?)~~/.exec(rest);
  if (del) return { length: del[0].length, build: (d) => element(d, "del", del[1]) };
  const w = wiki.exec(rest);
  if (w) {
    return {
      length: w[0].length,
      build(d) {
        const target = w[2].trim();
        const heading = w[3]?.trim();
        const alias = w[4]?.trim();
        if (w[1]) return d.createTextNode(alias || target);
        const el = d.createElement("span");
        el.className = "cm-lp-link cm-lp-wikilink";
        el.dataset.wiki = target;
        if (heading !== undefined) el.dataset.heading = heading;
        el.textContent = alias || (target && heading ? target + " › " + heading : target || heading || "");
        return el;
      },
    };
  }
  const l = link.exec(rest);
  if (l) {
    return {
      length: l[0].length,
      build(d) {
        const el = element(d, "span", l[1]);
        el.className = "cm-lp-link";
        el.dataset.href = l[2];
        return el;
      },
    };
  }
  return null;
}

export function renderInline(text: string, parent: HTMLElement): void {
  const doc = parent.ownerDocument;
  let plain = "";
  const flush = () => {
    if (plain !== "") parent.appendChild(doc.createTextNode(plain));
    plain = "";
  };
  let i = 0;
  while (i < text.length) {
    if (text[i] === "\\" && i + 1 < text.length && escapable.includes(text[i + 1])) {
      plain += text[i + 1];
      i += 2;
      continue;
    }
    const m = matchAt(text, i);
    if (m) {
      flush();
      parent.appendChild(m.build(doc));
      i += m.length;
    } else {
      plain += text[i];
      i += 1;
    }
  }
  flush();
}
