import { describe, expect, it } from "vitest";
import { parseCalloutHead } from "./callouts";
import { renderInline } from "./inlineRender";

const render = (text: string) => {
  const el = document.createElement("span");
  renderInline(text, el);
  return el.innerHTML;
};

describe("renderInline", () => {
  it.each([
    ["plain", "plain"],
    ["a `x*y*` b", "a <code>x*y*</code> b"],
    ["``a`b``", "<code>a`b</code>"],
    ["**bold _and em_**", "<strong>bold <em>and em</em></strong>"],
    ["__strong__", "<strong>strong</strong>"],
    ["*em* and _em_", "<em>em</em> and <em>em</em>"],
    ["snake_case_name", "snake_case_name"],
    ["2 * 3 * 4", "2 * 3 * 4"],
    ["~~gone~~", "<del>gone</del>"],
    ["\\*not em\\* and \\\\", "*not em* and \\"],
    ["a \\q b", "a \\q b"],
    ["[[Plans#Q3|the plan]]", '<span class="cm-lp-link cm-lp-wikilink" data-wiki="Plans" data-heading="Q3">the plan</span>'],
    ["[[ Plans # Q3 ]]", '<span class="cm-lp-link cm-lp-wikilink" data-wiki="Plans" data-heading="Q3">Plans › Q3</span>'],
    ["[[#Q3]]", '<span class="cm-lp-link cm-lp-wikilink" data-wiki="" data-heading="Q3">Q3</span>'],
    ["![[diagram.png|Diagram]]", "Diagram"],
    ['[see **this**](https://x.y/a "T")', '<span class="cm-lp-link" data-href="https://x.y/a">see <strong>this</strong></span>'],
    ["<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"],
    ['[x](javascript:"<b>")', '<span class="cm-lp-link" data-href="javascript:&quot;&lt;b&gt;&quot;">x</span>'],
    ["[[<script>]]", '<span class="cm-lp-link cm-lp-wikilink" data-wiki="&lt;script&gt;">&lt;script&gt;</span>'],
  ])("%j", (text, html) => {
    expect(render(text)).toBe(html);
  });
});

describe("parseCalloutHead", () => {
  it.each([
    ["> [!faq]- Why", { written: "faq", type: "question", colour: "amber", icon: "help", fold: "-", title: "Why", titleStart: 10 }],
    [">[!NOTE]", { written: "note", type: "note", colour: "blue", icon: "pencil", fold: "", title: "", titleStart: 8 }],
    ["  > [!tldr]+\t Short  ", { written: "tldr", type: "abstract", colour: "cyan", icon: "list", fold: "+", title: "Short", titleStart: 14 }],
    ["> [!whatever] x", { written: "whatever", type: "note", colour: "blue", icon: "pencil", fold: "", title: "x", titleStart: 14 }],
    ["> [!error]", { written: "error", type: "danger", colour: "coral", icon: "zap", fold: "", title: "", titleStart: 10 }],
  ])("%j", (line, callout) => {
    expect(parseCalloutHead(line)).toEqual(callout);
  });

  it.each(["> plain quote", "> [!] empty", "> [!a b] spaced", "[!note] no quote"])("%j is no callout", (line) => {
    expect(parseCalloutHead(line)).toBeNull();
  });
});
