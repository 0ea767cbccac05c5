// The quick-note page in a real browser, with a stand-in host bridge whose replies are scripted
// per command. The clock is fixed at 5 March 2024, 09:30 in Europe/Berlin.
import { check, equal, test } from "./harness.mjs";
import { quickBridge, seedStorage, watchViolations } from "./bridge.mjs";

const fixedNow = new Date("2024-03-05T09:30:00+01:00");

const baseReplies = () => ({
  tray_theme: [{ ok: null }],
  quick_context: [{ ok: { cortex: "/home/u/Cortex", notes: null } }],
  quick_list: [{ byArg: "dir", cases: { "": { ok: [] }, Templates: { ok: [] } } }],
  quick_hide: [{ ok: null }],
});

async function openQuick({ browser, server }, { replies = {}, storage } = {}) {
  const context = await browser.newContext({ viewport: { width: 720, height: 480 }, timezoneId: "Europe/Berlin", locale: "en-GB" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.clock.setFixedTime(fixedNow);
  await page.addInitScript(watchViolations);
  if (storage) await page.addInitScript(seedStorage, storage);
  await page.addInitScript(quickBridge, { ...baseReplies(), ...replies });
  await page.goto(`${server.origin}/quick.html`);
  await page.waitForSelector(".quick-editor .cm-content");
  await page.waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_context"));
  return { context, page, errors };
}

async function withQuick(ctx, options, fn) {
  const opened = await openQuick(ctx, options);
  try {
    await fn(opened);
    equal(opened.errors, [], "page errors");
    equal(await opened.page.evaluate(() => window.__violations), [], "policy violations");
  } finally {
    await opened.context.close();
  }
}

const calls = (page, ...names) =>
  page.evaluate((n) => window.__test.calls.filter((c) => n.length === 0 || n.includes(c.name)), names);
const saves = (page) => calls(page, "quick_create", "quick_read", "quick_write", "quick_append");
const doc = (page) => page.evaluate(() => window.__test.doc());
const text = (page, selector) => page.locator(selector).textContent({ timeout: 2000 });
const status = (page) =>
  page.evaluate(() => {
    const el = document.querySelector(".quick-status");
    return el ? { text: el.textContent, error: el.classList.contains("error") } : null;
  });
const editor = (page) => page.locator(".quick-editor .cm-content");
const script = (page, name, ...replies) =>
  page.evaluate(([n, r]) => {
    window.__test.replies[n] = r;
  }, [name, replies]);

test("quick", "a title alone is saved 800 ms after the last key: quick_create, then quick_read, later quick_write", (ctx) =>
  withQuick(ctx, {
    replies: {
      quick_create: [{ ok: "Groceries.md" }],
      quick_read: [{ ok: "---\nid: g1\n---\n\n# Groceries\n" }],
    },
  }, async ({ page }) => {
    await page.evaluate(() => document.addEventListener("input", () => { window.__lastInput = performance.now(); }, true));
    await page.locator(".quick-title").pressSequentially("Groceries", { delay: 20 });
    const typed = await page.evaluate(() => window.__lastInput);
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_read"));
    // Each call carries the page's time it came at: none came before 800 ms after the last key.
    const early = (await saves(page)).filter((c) => c.at - typed < 780);
    equal(early.map((c) => [c.name, Math.round(c.at - typed)]), [], "saves before 800 ms");
    const [create, read] = await saves(page);
    equal([create.name, create.args], ["quick_create", { dir: "", title: "Groceries", text: "# Groceries\n" }], "create");
    equal([read.name, read.args], ["quick_read", { path: "Groceries.md" }], "read");
    check(create.at - typed >= 780, `created ${create.at - typed} ms after the last key`);
    equal(await status(page), { text: "Saved to Groceries", error: false }, "status");

    await editor(page).click();
    await page.keyboard.type("eggs and milk");
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_write"));
    const write = (await calls(page, "quick_write"))[0];
    equal(write.args, { path: "Groceries.md", text: "---\nid: g1\n---\n\n# Groceries\n\neggs and milk\n" }, "write");
    equal((await calls(page, "quick_create")).length, 1, "creates");
  }));

test("quick", "a short body is not autosaved; Save creates it as Untitled and starts a blank note", (ctx) =>
  withQuick(ctx, {
    replies: { quick_create: [{ ok: "Untitled.md" }], quick_read: [{ ok: "# Untitled\n" }] },
  }, async ({ page }) => {
    await editor(page).click();
    await page.keyboard.type("Hi");
    equal(await page.locator(".quick-title").getAttribute("placeholder"), "Untitled", "title placeholder");
    await page.waitForTimeout(1200);
    equal(await saves(page), [], "saves");
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => document.querySelector(".quick-status")?.textContent === "Saved Untitled");
    const create = (await calls(page, "quick_create"))[0];
    equal(create.args, { dir: "", title: "Untitled", text: "# Untitled\n\nHi\n" }, "create");
    equal(await doc(page), "", "editor after Save");
    check(await page.locator(".quick-save").isDisabled(), "Save is disabled on a blank note");
  }));

test("quick", "the daily note: Add appends the entry; the draft survives a rebuilt page", (ctx) =>
  withQuick(ctx, { replies: { quick_read: [{ ok: null }] } }, async ({ page }) => {
    await editor(page).click();
    await page.keyboard.press("Shift+Tab");
    equal(await text(page, ".quick-mode"), "Daily note⇧Tab", "mode button");
    equal(await text(page, ".quick-daily"), "Adds a line to Daily/2024-03-05", "daily line");
    equal(await text(page, ".quick-save"), "AddCtrl↵", "Add button");
    await page.keyboard.type("first");
    await page.waitForTimeout(1000);
    equal(await saves(page), [], "daily text is never autosaved");

    await page.reload();
    await page.waitForSelector(".quick-editor .cm-content");
    equal(await text(page, ".quick-mode"), "New note⇧Tab", "mode after the rebuild");
    equal(await doc(page), "", "editor after the rebuild");
    await editor(page).click();
    await page.keyboard.press("Shift+Tab");
    equal(await doc(page), "first", "draft restored");
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_append"));
    equal((await saves(page)).map((c) => [c.name, c.args]), [
      ["quick_read", { path: "Templates/Daily.md" }],
      ["quick_append", { path: "Daily/2024-03-05.md", newNote: "# 2024-03-05\n\n", entry: "- 09:30 first" }],
    ], "commands");
    await page.waitForFunction(() => document.querySelector(".quick-status")?.textContent === "Added to Daily/2024-03-05");
    equal(await doc(page), "", "editor after Add");
    equal(await page.evaluate(() => localStorage.getItem("plasketon.quick.daily")), '{"state":{"text":""},"version":0}', "stored draft");
  }));

test("quick", "a failed Add keeps the text in the editor and in the stored draft", (ctx) =>
  withQuick(ctx, {
    replies: { quick_read: [{ ok: null }], quick_append: [{ err: "Couldn't save to Daily/2024-03-05.md: engine busy" }] },
  }, async ({ page }) => {
    await editor(page).click();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.type("keep me");
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => document.querySelector(".quick-status.error"));
    equal(await status(page), { text: "Couldn't save to Daily/2024-03-05.md: engine busy", error: true }, "status");
    equal(await doc(page), "keep me", "editor");
    equal(await page.evaluate(() => localStorage.getItem("plasketon.quick.daily")), '{"state":{"text":"keep me"},"version":0}', "draft");
  }));

test("quick", "a template fills its placeholders; a title holding $& and {{date}} is inserted as typed", (ctx) =>
  withQuick(ctx, {
    replies: {
      quick_list: [{ byArg: "dir", cases: { "": { ok: [] }, Templates: { ok: [
        { path: "Templates/Meeting.md", title: "Meeting", modified: 1 },
        { path: "Templates/Daily.md", title: "Daily", modified: 2 },
      ] } } }],
      quick_read: [{ ok: "---\ntype: meeting\n---\n# {{title}}\n\nAbout {{title}} on {{date:dddd D MMMM}} at {{time}}\n" }],
      quick_create: [{ ok: "Costs.md" }],
    },
  }, async ({ page }) => {
    // The title's autosave comes 800 ms later, once the template shows.
    await page.locator(".quick-title").fill("$& {{date}} costs");
    await page.locator(".quick-title").press("Shift+Tab");
    await editor(page).press("Shift+Tab");
    await page.waitForFunction(() => document.querySelector(".quick-mode")?.textContent === "Meeting⇧Tab");
    equal(await doc(page), "About $& {{date}} costs on Tuesday 5 March at 09:30\n", "template body");
    equal(await page.locator(".quick-title").inputValue(), "$& {{date}} costs", "title keeps its text");
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_create"));
    equal((await calls(page, "quick_create"))[0].args.text,
      "---\ntype: meeting\n---\n\n# $& {{date}} costs\n\nAbout $& {{date}} costs on Tuesday 5 March at 09:30\n", "created text");
  }));

test("quick", "status texts: a failed load shows its error; a saved note refuses to change its mode", (ctx) =>
  withQuick(ctx, {
    replies: {
      quick_context: [{ err: "io error: no home folder: set HOME (USERPROFILE on Windows)" }],
      quick_create: [{ ok: "Plan.md" }],
      quick_read: [{ ok: "# Plan\n" }],
    },
  }, async ({ page }) => {
    await page.waitForFunction(() => document.querySelector(".quick-status.error"));
    equal(await status(page), { text: "io error: no home folder: set HOME (USERPROFILE on Windows)", error: true }, "load error");
    equal(await text(page, ".quick-daily").catch(() => null), null, "no daily line in the New note mode");
    await page.locator(".quick-title").fill("Plan");
    await page.waitForFunction(() => document.querySelector(".quick-status")?.textContent === "Saved to Plan");
    await page.locator(".quick-title").press("Shift+Tab");
    equal(await status(page), { text: "Already saved as a note: start a new one to change its template", error: false }, "cycle refused");
    // Save does nothing while the note settings are unknown.
    await page.locator(".quick-title").press("Control+Enter");
    await page.waitForTimeout(300);
    equal((await saves(page)).map((c) => c.name), ["quick_create", "quick_read"], "commands");
  }));

const hour = 3600 * 1000;
const listed = [
  { path: "Inbox.md", title: "Inbox", modified: fixedNow.getTime() - 30 * 1000 },
  { path: "Templates/Meeting.md", title: "Meeting", modified: fixedNow.getTime() - 60 * 1000 },
  { path: "Projects/Alpha/plan.md", title: "plan", modified: fixedNow.getTime() - 3 * hour },
  { path: "Projects/Beta.md", title: "Beta", modified: fixedNow.getTime() - 50 * hour },
];

test("quick", "the sidebar lists recent notes with their ages, searches paths and opens a note to write it back", (ctx) =>
  withQuick(ctx, {
    replies: {
      quick_list: [{ byArg: "dir", cases: { "": { ok: listed }, Templates: { ok: [] } } }],
      quick_read: [{ byArg: "path", cases: { "Projects/Alpha/plan.md": { ok: "---\nid: p\n---\n\nFirst line of the plan\n" } }, otherwise: { ok: null } }],
    },
  }, async ({ page }) => {
    await editor(page).click();
    await page.keyboard.press("Control+e");
    await page.waitForSelector(".quick-side");
    check(await page.locator(".quick-icon.on").count() === 1, "sidebar button is on");
    const rows = () => page.locator(".quick-recent-item").evaluateAll((els) =>
      els.map((e) => [e.querySelector(".quick-recent-title").textContent, e.querySelector(".quick-recent-meta").textContent]));
    equal(await rows(), [["Inbox", "now"], ["plan", "Projects/Alpha · 3h"], ["Beta", "Projects · 2d"]], "rows");
    await page.locator(".quick-search").fill("PROJECTS/alpha");
    equal(await rows(), [["plan", "Projects/Alpha · 3h"]], "rows after search");
    await page.locator(".quick-search").fill("nothing");
    equal(await text(page, ".quick-recent-empty"), "No notes", "empty list");
    await page.locator(".quick-search").fill("projects/");
    await page.locator(".quick-recent-item", { hasText: "plan" }).click();
    await page.waitForFunction(() => document.querySelector(".quick-mode")?.textContent === "Editing");
    check(await page.locator(".quick-mode").isDisabled(), "mode button disabled while editing");
    equal(await page.locator(".quick-title").inputValue(), "plan", "title from the listed title");
    equal(await doc(page), "First line of the plan\n", "body");
    check(await page.locator(".quick-recent-item.on", { hasText: "plan" }).count() === 1, "row marked on");
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_write"));
    equal((await calls(page, "quick_write"))[0].args,
      { path: "Projects/Alpha/plan.md", text: "---\nid: p\n---\n\n# plan\n\nFirst line of the plan\n" }, "written back");
    equal(await status(page), { text: "Saved to Projects/Alpha/plan", error: false }, "status");
  }));

test("quick", "undo never brings the text of one note into another", (ctx) =>
  withQuick(ctx, {
    replies: {
      quick_list: [{ byArg: "dir", cases: { "": { ok: listed }, Templates: { ok: [] } } }],
      quick_create: [{ ok: "Secret plans.md" }],
      quick_read: [{ byArg: "path", cases: {
        "Secret plans.md": { ok: "# Secret plans\n" },
        "Inbox.md": { ok: "# Inbox\n\ninbox text\n" },
      } }],
    },
  }, async ({ page }) => {
    await editor(page).click();
    await page.keyboard.type("Secret plans for the first note");
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_create"));
    await page.keyboard.press("Control+e");
    await page.locator(".quick-recent-item", { hasText: "Inbox" }).click();
    await page.waitForFunction(() => document.querySelector(".quick-mode")?.textContent === "Editing");
    await editor(page).click();
    for (let i = 0; i < 5; i++) await page.keyboard.press("Control+z");
    equal(await doc(page), "inbox text\n", "editor after undo");
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_write" && c.args.path === "Inbox.md"));
    // Time for a second write, which must not come.
    await page.waitForTimeout(1000);
    const inboxWrites = (await calls(page, "quick_write")).filter((c) => c.args.path === "Inbox.md");
    check(inboxWrites.length === 1, "the opened note is written back once");
    for (const write of inboxWrites) {
      check(!write.args.text.includes("Secret"), `a write carried the other note's text: ${JSON.stringify(write.args)}`);
    }

    // After Save the blank note cannot undo back to the saved one either.
    await page.keyboard.type(" more");
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => document.querySelector(".quick-status")?.textContent === "Saved Inbox");
    await editor(page).click();
    for (let i = 0; i < 5; i++) await page.keyboard.press("Control+z");
    equal(await doc(page), "", "blank note after undo");
  }));

const previewNote = [
  "# Heading",
  "",
  "Some **bold** and [a link](https://example.com) here",
  "",
  "- [ ] milk",
  "- plain item",
  "",
  "> [!<img/src=x/onerror=window.__pwned=1>]",
  "> body of the callout",
  "",
  "> [!faq]- Why <b>not</b>",
  "",
  "[[Plans#Q3|the plan]] and [[Plans#Q3]] and [[#Q3]] and `[[x]]`",
  "",
  "last line",
].join("\n");

async function openPreviewNote(page) {
  await editor(page).click();
  await page.keyboard.press("Control+e");
  await page.locator(".quick-recent-item", { hasText: "Inbox" }).click();
  await page.waitForFunction(() => document.querySelector(".quick-mode")?.textContent === "Editing");
}

const previewReplies = {
  quick_list: [{ byArg: "dir", cases: { "": { ok: listed }, Templates: { ok: [] } } }],
  quick_read: [{ ok: "# Inbox\n\n" + previewNote + "\n" }],
};

test("quick", "live preview hides markup away from the cursor and shows it on the cursor's line", (ctx) =>
  withQuick(ctx, { replies: previewReplies }, async ({ page }) => {
    await openPreviewNote(page);
    const line = (n) => page.locator(".cm-line").nth(n);
    // The cursor stands at the end of the note, on the last line.
    equal(await line(0).innerText(), "Heading", "heading line away from the cursor");
    equal(await line(2).innerText(), "Some bold and a link here", "emphasis and link");
    equal(await line(2).locator(".cm-lp-link").getAttribute("data-href"), "https://example.com", "link address");
    check(await line(4).locator("input.cm-lp-task").count() === 1, "task checkbox");
    check(await line(5).locator(".cm-lp-bullet.cm-lp-bullet-0").count() === 1, "bullet");
    equal(await line(12).innerText(), "the plan and Plans › Q3 and Q3 and [[x]]", "wiki links");
    await line(0).click();
    equal(await line(0).innerText(), "# Heading", "heading line under the cursor");
    equal(await line(2).innerText(), "Some bold and a link here", "other lines stay rendered");
    await page.locator(".quick-title").click();
    // The editor learns of the lost focus on its next update.
    await page.waitForFunction(() => document.querySelectorAll(".cm-line")[0].innerText === "Heading", null, { timeout: 2000 })
      .catch(() => {});
    equal(await line(0).innerText(), "Heading", "every line is rendered without the focus");
  }));

test("quick", "callout heads are built as text, never as markup", (ctx) =>
  withQuick(ctx, { replies: previewReplies }, async ({ page }) => {
    await openPreviewNote(page);
    const heads = page.locator(".cm-callout-head");
    equal(await heads.count(), 2, "callout heads");
    equal(await heads.nth(0).locator(".cm-callout-title").textContent(), "<img/src=x/onerror=window.__pwned=1>", "type name as text");
    equal(await page.locator(".quick-editor img:not(.cm-widgetBuffer), .quick-editor b").count(), 0, "markup elements in the editor");
    equal(await page.evaluate(() => window.__pwned), undefined, "script ran");
    const faq = page.locator(".cm-callout-first").nth(1);
    equal(await faq.getAttribute("style"), "--callout: var(--c-amber);", "question colour");
    equal(await faq.locator(".cm-callout-icon").getAttribute("data-icon"), "help", "question icon");
    equal(await faq.locator(".cm-callout-title").textContent(), "Why <b>not</b>", "title as text");
    equal(await faq.locator(".cm-callout-fold.folded").getAttribute("aria-label"), "Unfold", "fold control");
  }));

test("quick", "a task checkbox toggles its task, undoably; a rendered link does nothing when clicked", (ctx) =>
  withQuick(ctx, { replies: previewReplies }, async ({ page }) => {
    await openPreviewNote(page);
    const box = page.locator("input.cm-lp-task");
    await box.click();
    check((await doc(page)).includes("- [x] milk"), "task checked in the text");
    check(await page.locator("input.cm-lp-task").isChecked(), "checkbox drawn checked");
    check(await page.locator(".cm-lp-task-done", { hasText: "milk" }).count() === 1, "done text marked");
    await page.locator("input.cm-lp-task").click();
    check((await doc(page)).includes("- [ ] milk"), "task unchecked again");
    await page.keyboard.press("Control+z");
    check((await doc(page)).includes("- [x] milk"), "undo restores the previous toggle");

    const head = () => page.evaluate(() => document.querySelector(".cm-content").cmTile.root.view.state.selection.main.head);
    const before = await head();
    await page.locator(".cm-lp-link", { hasText: "a link" }).click();
    equal(await head(), before, "cursor after clicking a link");
    equal(await page.locator(".cm-line").nth(2).innerText(), "Some bold and a link here", "link line stays rendered");
    const saved = await page
      .waitForFunction(() => window.__test.calls.filter((c) => c.name === "quick_write").at(-1)?.args.text.includes("- [x] milk"))
      .then(() => true, () => false);
    check(saved, `the toggled task is saved: ${JSON.stringify((await calls(page, "quick_write")).at(-1)?.args)}`);
  }));

test("quick", "keys: Arrow Up to the title, Enter back to the editor, Escape hides, Ctrl+N starts anew, Enter continues a list", (ctx) =>
  withQuick(ctx, {
    replies: { quick_create: [{ ok: "Shopping list for today.md" }], quick_read: [{ ok: "# Shopping list for today\n" }] },
  }, async ({ page }) => {
    const focused = () => page.evaluate(() => document.activeElement?.className ?? "");
    await page.waitForFunction(() => document.activeElement?.classList.contains("cm-content"));
    check(await page.locator(".cm-placeholder", { hasText: "Write a note…" }).count() === 1, "placeholder");
    await page.keyboard.type("Shopping list for today");
    check(await page.locator(".cm-placeholder").count() === 0, "placeholder gone");
    await page.keyboard.press("Enter");
    await page.keyboard.type("- eggs");
    await page.keyboard.press("Enter");
    await page.keyboard.type("milk");
    equal(await doc(page), "Shopping list for today\n- eggs\n- milk", "list continued");
    await page.keyboard.press("ArrowUp");
    check((await focused()).includes("cm-content"), "Arrow Up below the first line stays in the editor");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    equal(await focused(), "quick-title", "Arrow Up on the first line");
    await page.keyboard.press("Enter");
    check((await focused()).includes("cm-content"), "Enter in the title moves to the editor");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_hide"));
    equal((await calls(page, "quick_create", "quick_hide")).map((c) => c.name), ["quick_create", "quick_hide"], "Escape saves, then hides");
    equal(await doc(page), "Shopping list for today\n- eggs\n- milk", "the page keeps the note");
    await page.keyboard.press("Control+n");
    await page.waitForFunction(() => document.querySelector(".cm-placeholder"));
    equal(await page.locator(".quick-title").inputValue(), "", "title after Ctrl+N");
    equal(await text(page, ".quick-mode"), "New note⇧Tab", "mode after Ctrl+N");
    equal((await calls(page, "quick_write")).at(-1)?.args.path, "Shopping list for today.md", "the note was saved before it was left");
  }));

test("quick", "a quick-open event loads the context again: templates come and go", (ctx) =>
  withQuick(ctx, {}, async ({ page }) => {
    equal((await calls(page, "quick_context")).length, 1, "loads at start");
    await script(page, "quick_list", { byArg: "dir", cases: { "": { ok: [] }, Templates: { ok: [{ path: "Templates/Idea.md", title: "Idea", modified: 1 }] } } });
    await page.evaluate(() => window.__plasketonHost.__emit("quick-open", null));
    await page.waitForFunction(() => window.__test.calls.filter((c) => c.name === "quick_context").length === 2);
    await editor(page).press("Shift+Tab");
    await editor(page).press("Shift+Tab");
    await page.waitForFunction(() => document.querySelector(".quick-mode")?.textContent === "Idea⇧Tab");
  }));

const markupNote = [
  "Setext title",
  "===",
  "## Closing ##",
  "- one",
  "  - two",
  "    - three",
  "      - four",
  "![local](pics/a.png)",
  "![remote](https://example.com/a.png)",
  "| a | **b** |",
  "| - | - |",
  "| 1 | 2 |",
  "```js",
  "let x = 1;",
  "```",
  "Esc\\*aped and <https://auto.link> and ~~gone~~ and `code`",
  "",
  "---",
  "![[diagram.png]]",
  "last",
].join("\n");

test("quick", "live preview: headings, nested bullets, images, tables, fences, escapes and embeds", (ctx) =>
  withQuick(ctx, {
    replies: {
      quick_list: [{ byArg: "dir", cases: { "": { ok: listed }, Templates: { ok: [] } } }],
      quick_read: [{ ok: "# Inbox\n\n" + markupNote + "\n" }],
    },
  }, async ({ page }) => {
    await openPreviewNote(page);
    const lines = await page.locator(".cm-line").evaluateAll((els) => els.map((e) => ({
      text: e.innerText,
      cls: [...e.classList].filter((c) => c.startsWith("cm-lp")).join(" "),
      lang: e.getAttribute("data-lang"),
      bullets: [...e.querySelectorAll(".cm-lp-bullet")].map((b) => b.className),
      images: e.querySelectorAll("img:not(.cm-widgetBuffer)").length,
      code: [...e.querySelectorAll(".cm-lp-code-text")].map((c) => c.textContent).join(""),
    })));
    const at = (n) => lines[n];
    equal([at(0).text, at(1).text], ["Setext title", ""], "setext underline hidden");
    equal(at(2).text, "Closing", "closing # run hidden with its space");
    equal([3, 4, 5, 6].map((n) => at(n).bullets), [
      ["cm-lp-bullet cm-lp-bullet-0"], ["cm-lp-bullet cm-lp-bullet-1"], ["cm-lp-bullet cm-lp-bullet-2"], ["cm-lp-bullet cm-lp-bullet-0"],
    ], "bullet depths");
    equal([at(7).text, at(7).cls], ["", "cm-lp-image-line"], "relative image hidden");
    equal(at(8).text, "![remote](https://example.com/a.png)", "image with a scheme left as written");
    equal(at(9).text, "| a | **b** |", "nothing inside a table is decorated");
    equal([at(12).text, at(12).cls, at(12).lang], ["", "cm-lp-code cm-lp-code-first", "js"], "opening fence");
    equal([at(13).text, at(13).cls, at(13).code], ["let x = 1;", "cm-lp-code", "let x = 1;"], "code line");
    equal([at(14).text, at(14).cls], ["", "cm-lp-code cm-lp-code-last"], "closing fence");
    equal(at(15).text, "Esc*aped and https://auto.link and gone and code", "escape, autolink, strike-through, inline code");
    check(await page.locator(".cm-lp-hr").count() === 1, "rule drawn");
    equal(at(17).text, "", "rule line");
    equal([at(18).text, at(18).cls], ["", "cm-lp-image-line"], "embed hidden");
  }));

test("quick", "live preview leaves a leading front-matter block undecorated", (ctx) =>
  withQuick(ctx, {}, async ({ page }) => {
    await editor(page).click();
    await page.keyboard.type("---\ntags: **x**\n---\n**bold**\n\nend");
    const texts = await page.locator(".cm-line").allInnerTexts();
    equal(texts.slice(0, 4), ["---", "tags: **x**", "---", "bold"], "front matter as written, body rendered");
  }));

test("quick", "a long note is highlighted wherever it is shown, and as it is typed into", (ctx) => {
  const blocks = Array.from({ length: 1500 }, (_, i) => (i % 3 === 0 ? `# Heading ${i}` : `Words ${i} with **strong ${i}** in them.`));
  const replies = {
    quick_list: [{ byArg: "dir", cases: { "": { ok: listed }, Templates: { ok: [] } } }],
    quick_read: [{ ok: "# Inbox\n\n" + blocks.join("\n\n") + "\n" }],
  };
  return withQuick(ctx, { replies }, async ({ page }) => {
    await openPreviewNote(page);
    // The font of the heading and of the strong words on the lines shown, by their text.
    const styles = () =>
      page.evaluate(() =>
        [...document.querySelectorAll(".cm-line")]
          .map((line) => {
            const spans = [...line.querySelectorAll("span")].map((span) => ({ text: span.innerText, style: getComputedStyle(span) }));
            const heading = spans.find((span) => span.text.startsWith("Heading") || span.text.startsWith("Added"));
            const strong = spans.find((span) => span.text.startsWith("strong"));
            return { text: line.innerText, size: heading?.style.fontSize, weight: strong?.style.fontWeight };
          })
          .filter((line) => /^(Heading|Words) \d+/.test(line.text)),
      );
    const body = Number.parseFloat(await page.evaluate(() => getComputedStyle(document.querySelector(".cm-line")).fontSize));
    const checkShown = async (where) => {
      const shown = await styles();
      check(shown.length > 4, `${where}: lines shown`);
      for (const line of shown) {
        if (line.text.startsWith("Heading")) equal(Number.parseFloat(line.size), 2 * body, `${where}: size of ${line.text}`);
        else equal(line.weight, "600", `${where}: weight of the strong words in ${line.text}`);
      }
    };
    await page.keyboard.press("Control+Home");
    await checkShown("at the start");
    await page.keyboard.press("Control+End");
    await page.keyboard.type("\n\n# Added at the end\n\nmore");
    await page.waitForFunction(() => [...document.querySelectorAll(".cm-line")].some((l) => l.innerText === "Added at the end"));
    await checkShown("at the end");
    const added = await page.evaluate(() => {
      const line = [...document.querySelectorAll(".cm-line")].find((l) => l.innerText === "Added at the end");
      const span = [...line.querySelectorAll("span")].find((s) => s.innerText.startsWith("Added"));
      return span ? getComputedStyle(span).fontSize : null;
    });
    equal(Number.parseFloat(added), 2 * body, "size of the heading typed");
  });
});

test("quick", "the tray's events: quick-flush saves the pending note at once and answers with its id; quick-close hides", (ctx) =>
  withQuick(ctx, {
    replies: { quick_create: [{ ok: "Plan for the week.md" }], quick_read: [{ ok: "# Plan for the week\n" }] },
  }, async ({ page }) => {
    await editor(page).click();
    await page.keyboard.type("Plan for the week");
    const typed = await page.evaluate(() => performance.now());
    await page.evaluate(() => window.__plasketonHost.__emit("quick-flush", { id: 7 }));
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_flushed"));
    const [create, read, flushed] = await calls(page, "quick_create", "quick_read", "quick_flushed");
    equal([create.name, read.name, flushed.name], ["quick_create", "quick_read", "quick_flushed"], "order");
    equal(flushed.args, { id: 7 }, "answer");
    check(create.at - typed < 600, `the pending autosave ran ${Math.round(create.at - typed)} ms after the last key, not 800 ms later`);
    equal(await page.evaluate(() => localStorage.getItem("plasketon.quick.unsaved")), '{"state":{"note":null},"version":0}', "nothing left unsaved");

    await page.evaluate(() => window.__plasketonHost.__emit("quick-close", null));
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_hide"));
    equal(await doc(page), "Plan for the week", "the page keeps the note");
  }));

test("quick", "a short untitled note comes back after the page is loaded again; nothing creates a note of it", (ctx) =>
  withQuick(ctx, {}, async ({ page }) => {
    await editor(page).click();
    await page.keyboard.type("buy milk");
    // At once: the page going away keeps it, without waiting for anything.
    await page.reload();
    await page.waitForSelector(".quick-editor .cm-content");
    await page.waitForFunction(() => window.__test.doc() === "buy milk");
    equal(await page.locator(".quick-title").getAttribute("placeholder"), "Untitled", "title placeholder");
    await page.waitForTimeout(1200);
    equal(await saves(page), [], "saves");
    await editor(page).click();
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Backspace");
    await page.waitForFunction(() => localStorage.getItem("plasketon.quick.unsaved") === '{"state":{"note":null},"version":0}');
  }));

test("quick", "a page the tray loaded again after its web process ended says so", (ctx) =>
  withQuick(ctx, { replies: { quick_take_restarted: [{ ok: true }] } }, async ({ page }) => {
    await page.waitForFunction(() => document.querySelector(".quick-status")?.textContent !== "");
    equal(await status(page), { text: "The page stopped unexpectedly and was reloaded", error: true }, "status");
  }));

test("quick", "two daily Adds while the engine is slow to answer: one after the other, each entry once", (ctx) =>
  withQuick(ctx, { replies: { quick_read: [{ ok: null }], quick_append: [{ hold: true }] } }, async ({ page }) => {
    const appends = () => calls(page, "quick_append");
    await editor(page).click();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.type("first entry");
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_append"));
    await page.keyboard.press("Enter");
    await page.keyboard.type("second entry");
    await page.keyboard.press("Control+Enter");
    await page.waitForTimeout(300);
    equal((await appends()).length, 1, "appends while the first waits");
    await page.evaluate(() => window.__test.release("quick_append", { ok: null }));
    await page.waitForFunction(() => window.__test.calls.filter((c) => c.name === "quick_append").length === 2);
    equal(await doc(page), "second entry", "editor while the second waits");
    await page.evaluate(() => window.__test.release("quick_append", { ok: null }));
    await page.waitForFunction(() => window.__test.doc() === "");
    equal((await appends()).map((c) => c.args.entry), ["- 09:30 first entry", "- 09:30 second entry"], "entries");
    equal(await status(page), { text: "Added to Daily/2024-03-05", error: false }, "status");
  }));

test("quick", "an engine that does not answer: Saving… after a second, Escape hides at once, New note says why", (ctx) =>
  withQuick(ctx, { replies: { quick_create: [{ hold: true }] } }, async ({ page }) => {
    await page.locator(".quick-title").pressSequentially("Plan");
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_create"));
    const asked = await page.evaluate(() => performance.now());
    await page.waitForFunction(() => document.querySelector(".quick-status")?.textContent === "Saving…");
    const shown = await page.evaluate(() => performance.now());
    check(shown - asked >= 900, `Saving… came ${Math.round(shown - asked)} ms after the save was asked`);

    await page.keyboard.press("Escape");
    const pressed = await page.evaluate(() => performance.now());
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_hide"));
    const hide = (await calls(page, "quick_hide"))[0];
    check(hide.at - pressed < 1500, `hidden ${Math.round(hide.at - pressed)} ms after Escape`);

    await page.locator(".quick-title").press("End");
    await page.locator(".quick-title").pressSequentially(" B");
    await editor(page).click();
    await page.keyboard.press("Control+n");
    // The engine answers at last, with an error, and so it does for the saves that queued behind.
    await script(page, "quick_create", { err: "Couldn't create the note: engine error 500" });
    await page.evaluate(() => window.__test.release("quick_create", { err: "Couldn't create the note: engine error 500" }));
    await page.waitForFunction(() => document.querySelector(".quick-status")?.textContent.startsWith("Not saved"));
    equal(await status(page), { text: "Not saved, so no new note: Couldn't create the note: engine error 500", error: true }, "status");
    equal(await page.locator(".quick-title").inputValue(), "Plan B", "the note stays");
  }));

test("quick", "keys typed while New note's save waits on a slow engine begin the next note: every word is in a note", (ctx) =>
  withQuick(ctx, {
    replies: {
      quick_create: [{ hold: true }, { ok: "Second note about the garden.md" }],
      quick_read: [{ ok: "# Saved\n" }],
    },
  }, async ({ page }) => {
    await editor(page).click();
    await page.keyboard.type("First note about the trip");
    await page.keyboard.press("Control+n");
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_create"));
    // A fast typist starts the next note at once, and the engine takes longer than the autosave's wait.
    await page.keyboard.type("Second note about the garden");
    await page.waitForTimeout(1200);
    await page.evaluate(() => window.__test.release("quick_create", { ok: "First note about the trip.md" }));
    // The next note is created by its own autosave; a write would put its words into the note left.
    await page.waitForFunction(() => {
      const names = window.__test.calls.map((c) => c.name);
      return names.filter((n) => n === "quick_create").length === 2 || names.includes("quick_write");
    });
    const [first, second] = (await calls(page, "quick_create")).map((c) => c.args);
    equal(first, { dir: "", title: "First note about the trip", text: "# First note about the trip\n\nFirst note about the trip\n" }, "the note left");
    equal(second, { dir: "", title: "Second note about the garden", text: "# Second note about the garden\n\nSecond note about the garden\n" }, "the next note");
    equal(await calls(page, "quick_write"), [], "writes");
    equal(await doc(page), "Second note about the garden", "editor");
    equal(await page.locator(".quick-title").inputValue(), "", "title field");
  }));
