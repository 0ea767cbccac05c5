import { WidgetType } from "@codemirror/view";
import { renderInline } from "./inlineRender";

export type IconName =
  | "pencil" | "info" | "list" | "todo" | "bulb" | "check" | "help" | "alert" | "x" | "zap" | "quote" | "chevron";

interface CalloutType {
  colour: string;
  icon: IconName;
}

const types: Record<string, CalloutType> = {
  note: { colour: "blue", icon: "pencil" },
  abstract: { colour: "cyan", icon: "list" },
  info: { colour: "blue", icon: "info" },
  todo: { colour: "blue", icon: "todo" },
  tip: { colour: "teal", icon: "bulb" },
  success: { colour: "green", icon: "check" },
  question: { colour: "amber", icon: "help" },
  warning: { colour: "orange", icon: "alert" },
  failure: { colour: "coral", icon: "x" },
  danger: { colour: "coral", icon: "zap" },
  bug: { colour: "coral", icon: "alert" },
  example: { colour: "violet", icon: "list" },
  quote: { colour: "gray", icon: "quote" },
};

const aliases: Record<string, string> = {
  summary: "abstract", tldr: "abstract",
  hint: "tip", important: "tip",
  check: "success", done: "success",
  help: "question", faq: "question",
  caution: "warning", attention: "warning",
  fail: "failure", missing: "failure",
  error: "danger",
  cite: "quote",
};

/** Line drawings on a 24 by 24 view box. */
const icons: Record<IconName, string[]> = {
  pencil: ["M17 3a2.85 2.85 0 1 1 4 4L7.5 20.5 2 22l1.5-5.5Z", "m15 5 4 4"],
  info: ["M12 2a10 10 0 1 0 0 20 10 10 0 1 0 0-20", "M12 16v-4", "M12 8h.01"],
  list: ["M8 6h13", "M8 12h13", "M8 18h13", "M3 6h.01", "M3 12h.01", "M3 18h.01"],
  todo: ["M12 2a10 10 0 1 0 0 20 10 10 0 1 0 0-20", "m9 12 2 2 4-4"],
  bulb: ["M15 14c.2-1 .7-1.7 1.5-2.5 1-.9 1.5-2.2 1.5-3.5A6 6 0 0 0 6 8c0 1 .2 2.2 1.5 3.5.7.7 1.3 1.5 1.5 2.5", "M9 18h6", "M10 22h4"],
  check: ["M21.8 10A10 10 0 1 1 17 3.3", "m9 11 3 3L22 4"],
  help: ["M12 2a10 10 0 1 0 0 20 10 10 0 1 0 0-20", "M9.1 9a3 3 0 0 1 5.8 1c0 2-3 3-3 3", "M12 17h.01"],
  alert: ["m21.7 18-8-14a2 2 0 0 0-3.5 0l-8 14A2 2 0 0 0 4 21h16a2 2 0 0 0 1.7-3", "M12 9v4", "M12 17h.01"],
  x: ["M18 6 6 18", "m6 6 12 12"],
  zap: ["M4 14a1 1 0 0 1-.8-1.6l9.9-10.2a.5.5 0 0 1 .9.5l-1.9 6A1 1 0 0 0 13 10h7a1 1 0 0 1 .8 1.6l-9.9 10.2a.5.5 0 0 1-.9-.5l1.9-6A1 1 0 0 0 11 14z"],
  quote: ["M16 3a2 2 0 0 0-2 2v6a2 2 0 0 0 2 2 1 1 0 0 1 1 1v1a2 2 0 0 1-2 2 1 1 0 0 0-1 1v2a1 1 0 0 0 1 1 6 6 0 0 0 6-6V5a2 2 0 0 0-2-2z", "M5 3a2 2 0 0 0-2 2v6a2 2 0 0 0 2 2 1 1 0 0 1 1 1v1a2 2 0 0 1-2 2 1 1 0 0 0-1 1v2a1 1 0 0 0 1 1 6 6 0 0 0 6-6V5a2 2 0 0 0-2-2z"],
  chevron: ["m9 18 6-6-6-6"],
};

const svgNs = "http://www.w3.org/2000/svg";

export function iconElement(doc: Document, name: IconName, className: string): SVGSVGElement {
  const svg = doc.createElementNS(svgNs, "svg");
  svg.setAttribute("class", className);
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("fill", "none");
  svg.setAttribute("stroke", "currentColor");
  svg.setAttribute("stroke-width", "2");
  svg.setAttribute("stroke-linecap", "round");
  svg.setAttribute("stroke-linejoin", "round");
  svg.setAttribute("aria-hidden", "true");
  svg.dataset.icon = name;
  for (const d of icons[name]) {
    const path = doc.createElementNS(svgNs, "path");
    path.setAttribute("d", d);
    svg.appendChild(path);
  }
  return svg;
}

export interface Callout {
  /** The type as written, lowercased. */
  written: string;
  /** The type it stands for: an alias resolved, an unknown type counted as note. */
  type: string;
  colour: string;
  icon: IconName;
  fold: "+" | "-" | "";
  title: string;
  /** Offset of the title in the head line (the line's end when there is no title). */
  titleStart: number;
}

const head = /^\s*>\s?\[!([^\]\s]+)\]([+-]?)[ \t]*(.*)$/;

/** Reads a callout's head line: "> [!type]± title". */
export function parseCalloutHead(line: string): Callout | null {
  const m = head.exec(line);
  if (!m) return null;
  const written = m[1].toLowerCase();
  const type = aliases[written] ?? (written in types ? written : "note");
  const rest = m[3];
  const title = rest.trim();
  const lead = rest.length - rest.trimStart().length;
  const titleStart = title === "" ? line.length : line.length - rest.length + lead;
  return { written, type, ...types[type], fold: m[2] as Callout["fold"], title, titleStart };
}

export class CalloutHeadWidget extends WidgetType {
  constructor(readonly callout: Callout) {
    super();
  }
  eq(other: CalloutHeadWidget) {
    const a = this.callout, b = other.callout;
    return a.written === b.written && a.icon === b.icon && (a.title === "") === (b.title === "");
  }
  toDOM(view: { dom: HTMLElement }) {
    const doc = view.dom.ownerDocument;
    const el = doc.createElement("span");
    el.className = "cm-callout-head";
    el.appendChild(iconElement(doc, this.callout.icon, "cm-callout-icon"));
    if (this.callout.title === "") {
      const title = doc.createElement("span");
      title.className = "cm-callout-title";
      const w = this.callout.written;
      renderInline(w.charAt(0).toUpperCase() + w.slice(1), title);
      el.appendChild(title);
    }
    return el;
  }
}

export class CalloutFoldWidget extends WidgetType {
  constructor(readonly folded: boolean, readonly headStart: number) {
    super();
  }
  eq(other: CalloutFoldWidget) {
    return other.folded === this.folded && other.headStart === this.headStart;
  }
  toDOM(view: { dom: HTMLElement }) {
    const doc = view.dom.ownerDocument;
    const el = doc.createElement("span");
    el.className = this.folded ? "cm-callout-fold folded" : "cm-callout-fold";
    el.dataset.callout = String(this.headStart);
    el.setAttribute("role", "button");
    el.setAttribute("aria-label", this.folded ? "Unfold" : "Fold");
    el.appendChild(iconElement(doc, "chevron", "cm-callout-chevron"));
    return el;
  }
}
