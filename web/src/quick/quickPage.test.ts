import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDailyDraft } from "./dailyDraft";
import { createDictation, type DictationEvent } from "./dictation";
import { createQuickPage, plainText, refusedCycle, type QuickPage } from "./quickPage";
import { Failure, FakeHost } from "./testHost";
import { createUnsavedStore } from "./unsavedNote";

process.env.TZ = "Europe/Berlin";

function setup(host = new FakeHost()) {
  const draft = createDailyDraft();
  const unsaved = createUnsavedStore();
  const page = createQuickPage({ invoke: host.invoke, now: () => new Date(2024, 2, 5, 9, 30), draft, unsaved });
  let doc = "";
  page.attachEditor({
    text: () => doc,
    replace(text, route) {
      doc = text;
      page.textChanged(plainText(text), route);
    },
    focus() {},
  });
  const type = (text: string) => {
    doc = text;
    page.textChanged(plainText(text));
  };
  return { host, page, draft, unsaved, type, doc: () => doc };
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const state = (page: QuickPage) => page.store.getState();

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the editor's text", () => {
  it.each([
    ["", true, ""],
    [" \n\t\n", true, ""],
    ["Hi", false, ""],
    ["\n\n## Groceries list for the week\nmilk\n", false, "Groceries list for the week"],
    ["Plans\nfor the whole spring", false, ""],
  ])("%j is blank: %s, and gives the title placeholder %j", (text, blank, title) => {
    const { page, type } = setup();
    type(text);
    expect(state(page).editorBlank).toBe(blank);
    expect(state(page).editorTitle).toBe(title);
  });

  it("is read from its first lines only: the rest of a long note is never made into one text", () => {
    const { page } = setup();
    let joined = 0;
    const lines = ["", "A long note about many things", ...Array.from({ length: 5000 }, (_, i) => `line ${i}`)];
    let read = 0;
    page.textChanged({
      toString: () => {
        joined++;
        return lines.join("\n");
      },
      *lines() {
        for (const line of lines) {
          read++;
          yield line;
        }
      },
    });
    expect(state(page).editorTitle).toBe("A long note about many things");
    expect(joined).toBe(0);
    expect(read).toBeLessThan(10);
  });
});

describe("autosave", () => {
  it("creates a note 800 ms after the last change of the title, then reads it, then writes it", async () => {
    const { host, page, type } = setup();
    host.script("quick_create", "Groceries.md");
    host.script("quick_read", "---\nid: n1\n---\n\n# Groceries\n");
    for (const title of ["G", "Gro", "Groceries"]) {
      page.setTitle(title);
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(host.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(299);
    expect(host.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.calls).toEqual([
      { name: "quick_create", args: { dir: "", title: "Groceries", text: "# Groceries\n" } },
      { name: "quick_read", args: { path: "Groceries.md" } },
    ]);
    expect(state(page).saved).toEqual({ path: "Groceries.md", frontmatter: "---\nid: n1\n---\n" });
    expect(state(page).status).toEqual({ text: "Saved to Groceries", error: false });

    type("- milk");
    await vi.advanceTimersByTimeAsync(800);
    expect(host.calls[2]).toEqual({
      name: "quick_write",
      args: { path: "Groceries.md", text: "---\nid: n1\n---\n\n# Groceries\n\n- milk\n" },
    });
  });

  it("takes the title from the body, and saves nothing that has no title", async () => {
    const { host, page, type } = setup();
    host.script("quick_create", "Groceries list.md");
    host.script("quick_read", null);
    type("Hi");
    await vi.advanceTimersByTimeAsync(2000);
    expect(host.calls).toEqual([]);
    type("Groceries list\n- eggs");
    await vi.advanceTimersByTimeAsync(800);
    expect(host.calls[0]).toEqual({
      name: "quick_create",
      args: { dir: "", title: "Groceries list", text: "# Groceries list\n\nGroceries list\n- eggs\n" },
    });
    expect(state(page).saved).toEqual({ path: "Groceries list.md", frontmatter: "" });
  });

  it("runs one save at a time: two saves asked before the create finished create once, then write", async () => {
    const { host, page, type } = setup();
    host.script("quick_create", "Plan.md");
    host.script("quick_read", "# Plan\n");
    host.hold("quick_create");
    page.setTitle("Plan");
    const first = page.autosave(false);
    type("step one");
    const second = page.autosave(false);
    await flush();
    expect(host.names()).toEqual(["quick_create"]);
    host.release("quick_create");
    await Promise.all([first, second]);
    expect(host.names()).toEqual(["quick_create", "quick_read", "quick_write"]);
    expect(host.calls[2].args).toEqual({ path: "Plan.md", text: "# Plan\n\nstep one\n" });
  });

  it("after a failed create tries to create again with the next change", async () => {
    const { host, page, type } = setup();
    host.script("quick_create", new Failure("Couldn't create the note: engine down"), "Plan.md");
    // The engine has no note of the failed create, then the read-back of the new one.
    host.script("quick_read", null, "# Plan\n");
    page.setTitle("Plan");
    await vi.advanceTimersByTimeAsync(800);
    expect(state(page).status).toEqual({ text: "Couldn't create the note: engine down", error: true });
    expect(state(page).saved).toBeNull();
    type("x");
    await vi.advanceTimersByTimeAsync(800);
    expect(host.names()).toEqual(["quick_create", "quick_read", "quick_create", "quick_read"]);
    expect(host.calls[1].args).toEqual({ path: "Plan.md" });
    expect(state(page).status).toEqual({ text: "Saved to Plan", error: false });
  });

  it("after a create whose read-back failed writes the created note next time, never a second one", async () => {
    const { host, page, type } = setup();
    host.script("quick_create", "Plan.md");
    host.script("quick_read", new Failure("Couldn't read Plan.md: busy"), "---\nid: p\n---\n\n# Plan\n");
    page.setTitle("Plan");
    await vi.advanceTimersByTimeAsync(800);
    expect(host.names()).toEqual(["quick_create", "quick_read"]);
    expect(state(page).status).toEqual({ text: "Couldn't read Plan.md: busy", error: true });
    await page.cycle();
    expect(state(page).status).toEqual({ text: refusedCycle, error: false });
    type("step one");
    await vi.advanceTimersByTimeAsync(800);
    expect(host.names()).toEqual(["quick_create", "quick_read", "quick_read", "quick_write"]);
    expect(host.calls[2].args).toEqual({ path: "Plan.md" });
    expect(host.calls[3].args).toEqual({ path: "Plan.md", text: "---\nid: p\n---\n\n# Plan\n\nstep one\n" });
    expect(state(page).saved).toEqual({ path: "Plan.md", frontmatter: "---\nid: p\n---\n" });
    expect(state(page).status).toEqual({ text: "Saved to Plan", error: false });
    type("step two");
    await vi.advanceTimersByTimeAsync(800);
    expect(host.names().at(-1)).toBe("quick_write");
    expect(host.names().filter((n) => n === "quick_create")).toHaveLength(1);
  });

  it("never autosaves in the daily mode; there every change becomes the draft", async () => {
    const { host, page, draft, type } = setup();
    await page.cycle();
    expect(page.shownMode().kind).toBe("daily");
    type("Call the bank about the trip");
    await vi.advanceTimersByTimeAsync(2000);
    expect(host.calls).toEqual([]);
    expect(draft.getState().text).toBe("Call the bank about the trip");
    expect(localStorage.getItem("plasketon.quick.daily")).toBe(
      JSON.stringify({ state: { text: "Call the bank about the trip" }, version: 0 }),
    );
  });

  it("writes a late save to its own note, never to the note the page moved on to", async () => {
    const { host, page, type } = setup();
    host.script("quick_create", "A.md", "B.md");
    host.script("quick_read", "# A\n", "# B\n");
    host.script("quick_list", []);
    page.setTitle("Note A");
    await vi.advanceTimersByTimeAsync(800);
    host.hold("quick_write");
    type("more of A");
    await vi.advanceTimersByTimeAsync(800);
    // The write of A is pending while a timer save of the same text queues behind it.
    type("more of A, again");
    await vi.advanceTimersByTimeAsync(800);
    page.resetNote();
    page.setTitle("Note B");
    host.release("quick_write");
    await vi.advanceTimersByTimeAsync(800);
    const writes = host.calls.filter((c) => c.name === "quick_write").map((c) => c.args.path);
    const creates = host.calls.filter((c) => c.name === "quick_create").map((c) => c.args.title);
    expect(writes).toEqual(["A.md", "A.md"]);
    expect(creates).toEqual(["Note A", "Note B"]);
  });
});

describe("save", () => {
  const context = (host: FakeHost, notes: unknown = null) => {
    host.script("quick_context", { cortex: "/c", notes });
    host.script("quick_list", []);
  };

  it("does nothing while the note settings are unknown", async () => {
    const { host, page, type } = setup();
    type("Hi");
    await page.save();
    expect(host.calls).toEqual([]);
  });

  it("creates a short body as Untitled, then starts a blank note and shows Saved", async () => {
    const { host, page, type, doc } = setup();
    context(host);
    await page.loadContext();
    host.script("quick_create", "Untitled.md");
    host.script("quick_read", "# Untitled\n");
    type("Hi");
    await page.save();
    const create = host.calls.find((c) => c.name === "quick_create")!;
    expect(create.args).toEqual({ dir: "", title: "Untitled", text: "# Untitled\n\nHi\n" });
    expect(doc()).toBe("");
    expect(state(page).saved).toBeNull();
    expect(state(page).status).toEqual({ text: "Saved Untitled", error: false });
  });

  it("keeps the note in the editor when the save fails", async () => {
    const { host, page, type, doc } = setup();
    context(host);
    await page.loadContext();
    host.script("quick_create", new Failure("Couldn't create the note: no engine"));
    page.setTitle("Plan");
    type("every word");
    await page.save();
    expect(doc()).toBe("every word");
    expect(state(page).title).toBe("Plan");
    expect(state(page).status).toEqual({ text: "Couldn't create the note: no engine", error: true });
  });

  it("keeps what was typed while the save ran", async () => {
    const { host, page, type, doc } = setup();
    context(host);
    await page.loadContext();
    host.script("quick_create", "Plan.md");
    host.script("quick_read", "# Plan\n");
    host.hold("quick_create");
    page.setTitle("Plan");
    type("first");
    const saving = page.save();
    await flush();
    type("first and more");
    host.release("quick_create");
    await saving;
    expect(doc()).toBe("first and more");
    await vi.advanceTimersByTimeAsync(800);
    expect(host.calls.at(-1)).toEqual({ name: "quick_write", args: { path: "Plan.md", text: "# Plan\n\nfirst and more\n" } });
  });

  it("adds the daily entry with quick_append and empties the draft", async () => {
    const { host, page, draft, type, doc } = setup();
    context(host);
    await page.loadContext();
    await page.cycle();
    type("  first\n\nsecond  \n");
    host.script("quick_read", null);
    await page.save();
    expect(host.calls.slice(-2)).toEqual([
      { name: "quick_read", args: { path: "Templates/Daily.md" } },
      {
        name: "quick_append",
        args: { path: "Daily/2024-03-05.md", newNote: "# 2024-03-05\n\n", entry: "- 09:30 first\n\n  second" },
      },
    ]);
    expect(doc()).toBe("");
    expect(draft.getState().text).toBe("");
    expect(state(page).status).toEqual({ text: "Added to Daily/2024-03-05", error: false });
  });

  it.each([
    { what: "keeps a daily line typed while the add ran", newNote: false },
    { what: "takes the added words out of the draft when New note was pressed while the add ran", newNote: true },
  ])("$what", async ({ newNote }) => {
    const { host, page, draft, type, doc } = setup();
    context(host);
    await page.loadContext();
    await page.cycle();
    type("first");
    host.script("quick_read", null);
    host.hold("quick_append");
    const adding = page.save();
    await flush();
    type("first\nsecond thought");
    if (newNote) await page.startNew();
    host.release("quick_append");
    await adding;
    expect(host.calls.find((c) => c.name === "quick_append")!.args.entry).toBe("- 09:30 first");
    expect(draft.getState().text).toBe("second thought");
    // The daily mode shows what was typed after the added line, once.
    if (newNote) await page.cycle();
    expect(page.shownMode().kind).toBe("daily");
    expect(doc()).toBe("second thought");
  });

  it("fills the daily template for a new daily note", async () => {
    const { host, page, type } = setup();
    context(host, { dailyTemplate: "Templates/Day", timeFormat: "h:mm a" });
    await page.loadContext();
    await page.cycle();
    type("first");
    host.script("quick_read", "# {{title}}\nWritten {{date:dddd}} at {{time}}\n");
    await page.save();
    const append = host.calls.at(-1)!;
    expect(host.calls.at(-2)!.args).toEqual({ path: "Templates/Day.md" });
    expect(append.args.entry).toBe("- 9:30 am first");
    expect(append.args.newNote).toBe(`# 2024-03-05\nWritten ${new Intl.DateTimeFormat(undefined, { weekday: "long" }).format(new Date(2024, 2, 5))} at 9:30 am\n`);
  });

  it("keeps the daily text and the draft when the add fails", async () => {
    const { host, page, draft, type, doc } = setup();
    context(host);
    await page.loadContext();
    await page.cycle();
    type("first");
    host.script("quick_read", null);
    host.script("quick_append", new Failure("Couldn't save to Daily/2024-03-05.md: busy"));
    await page.save();
    expect(doc()).toBe("first");
    expect(draft.getState().text).toBe("first");
    expect(state(page).status).toEqual({ text: "Couldn't save to Daily/2024-03-05.md: busy", error: true });
  });
});

describe("modes", () => {
  const templates = [
    { path: "Templates/Meeting.md", title: "Meeting", modified: 1 },
    { path: "Templates/Daily.md", title: "Daily", modified: 2 },
    { path: "Templates/Idea.md", title: "Idea", modified: 3 },
  ];

  async function loaded() {
    const s = setup();
    s.host.script("quick_context", { cortex: "/c", notes: null });
    s.host.script("quick_list", (a: Record<string, unknown>) => (a.dir === "Templates" ? templates : []));
    await s.page.loadContext();
    return s;
  }

  it("loads the templates sorted by title, without the daily template", async () => {
    const { page } = await loaded();
    expect(state(page).modes).toEqual([
      { kind: "note" },
      { kind: "daily" },
      { kind: "template", path: "Templates/Idea.md", name: "Idea" },
      { kind: "template", path: "Templates/Meeting.md", name: "Meeting" },
    ]);
  });

  it("shows a failed load as an error and keeps the modes", async () => {
    const { host, page } = setup();
    host.script("quick_context", new Failure("io error: no home folder: set HOME (USERPROFILE on Windows)"));
    host.script("quick_list", []);
    await page.loadContext();
    expect(state(page).status).toEqual({ text: "io error: no home folder: set HOME (USERPROFILE on Windows)", error: true });
    expect(state(page).modes).toHaveLength(2);
  });

  it("puts a template's body into an untouched editor and creates the note with its front matter", async () => {
    const { host, page, doc } = await loaded();
    host.script(
      "quick_read",
      "# {{title}}\n\nIdea of {{date}}\n",
      "---\ntags: [meeting]\n---\n# {{title}}\n\nMeeting notes of {{date:D MMMM}}\n",
      "# Meeting\n",
    );
    host.script("quick_create", "Meeting notes of 5 March.md");
    await page.cycle();
    await page.cycle();
    expect(page.shownMode()).toEqual({ kind: "template", path: "Templates/Idea.md", name: "Idea" });
    expect(doc()).toBe("Idea of 2024-03-05\n");
    // A body put there while leaving the daily mode schedules no autosave.
    await vi.advanceTimersByTimeAsync(800);
    expect(host.names()).not.toContain("quick_create");

    await page.cycle();
    expect(page.shownMode()).toEqual({ kind: "template", path: "Templates/Meeting.md", name: "Meeting" });
    const month = new Intl.DateTimeFormat(undefined, { month: "long" }).format(new Date(2024, 2, 5));
    expect(doc()).toBe(`Meeting notes of 5 ${month}\n`);
    await vi.advanceTimersByTimeAsync(800);
    const create = host.calls.find((c) => c.name === "quick_create")!;
    expect(create.args).toEqual({
      dir: "",
      title: `Meeting notes of 5 ${month}`,
      text: `---\ntags: [meeting]\n---\n\n# Meeting notes of 5 ${month}\n\nMeeting notes of 5 ${month}\n`,
    });
    await page.cycle();
    expect(state(page).status).toEqual({ text: refusedCycle, error: false });
    expect(page.shownMode().kind).toBe("template");
  });

  it("removes an untouched template body when cycling on to a mode without one", async () => {
    const { host, page, doc, draft } = await loaded();
    host.script("quick_read", "# {{title}}\n\nIdea body\n");
    await page.cycle();
    await page.cycle();
    expect(doc()).toBe("Idea body\n");
    expect(draft.getState().text).toBe("");
    await page.cycle();
    await page.cycle();
    expect(page.shownMode().kind).toBe("note");
    expect(doc()).toBe("");
    await page.cycle();
    expect(page.shownMode().kind).toBe("daily");
    expect(doc()).toBe("");
  });

  it("New note in the daily mode leaves the words not added yet in the draft, where the daily mode finds them", async () => {
    const { host, page, draft, type, doc } = setup();
    await page.cycle();
    type("Call the bank about the trip");
    await page.startNew();
    expect(page.shownMode().kind).toBe("note");
    expect(doc()).toBe("");
    expect(draft.getState().text).toBe("Call the bank about the trip");
    await vi.advanceTimersByTimeAsync(2000);
    await page.cycle();
    expect(page.shownMode().kind).toBe("daily");
    expect(doc()).toBe("Call the bank about the trip");
    expect(host.names()).not.toContain("quick_append");
  });

  it("keeps the daily draft when a note typed after New note is carried into the daily mode", async () => {
    const { page, draft, type, doc } = setup();
    await page.cycle();
    type("Call the bank about the trip");
    await page.startNew();
    type("Buy stamps");
    await page.cycle();
    expect(page.shownMode().kind).toBe("daily");
    expect(doc()).toBe("Call the bank about the trip\n\nBuy stamps");
    expect(draft.getState().text).toBe(doc());
  });

  it("brings the daily draft back after the page was built again", async () => {
    localStorage.setItem("plasketon.quick.daily", JSON.stringify({ state: { text: "draft line" }, version: 0 }));
    const { page, doc } = await loaded();
    expect(page.shownMode().kind).toBe("note");
    expect(doc()).toBe("");
    await page.cycle();
    expect(page.shownMode().kind).toBe("daily");
    expect(doc()).toBe("draft line");
  });

  it("keeps the daily draft when the template read fails during a cycle", async () => {
    const { host, page, draft, type } = await loaded();
    host.script("quick_read", new Failure("Couldn't read Templates/Idea.md: gone"));
    await page.cycle();
    type("my daily words");
    // Daily → Idea: the read fails, the mode stays and the draft keeps the words.
    await page.cycle();
    expect(page.shownMode().kind).toBe("daily");
    expect(draft.getState().text).toBe("my daily words");
  });
});

describe("opening a recent note", () => {
  it("saves the current note first, then opens the note and writes it back in the page's layout", async () => {
    const { host, page, type, doc } = setup();
    host.script("quick_create", "Current.md");
    host.script("quick_read", "# Current\n", "---\nid: 7\n---\n\nno heading here\n");
    page.setTitle("Current");
    type("current text");
    await page.openRecent({ path: "Projects/Alpha/plan.md", title: "plan", modified: 0 });
    expect(host.names()).toEqual(["quick_create", "quick_read", "quick_read"]);
    expect(state(page).title).toBe("plan");
    expect(state(page).editing).toBe("Projects/Alpha/plan.md");
    expect(doc()).toBe("no heading here\n");
    await vi.advanceTimersByTimeAsync(800);
    expect(host.calls.at(-1)).toEqual({
      name: "quick_write",
      args: { path: "Projects/Alpha/plan.md", text: "---\nid: 7\n---\n\n# plan\n\nno heading here\n" },
    });
    expect(state(page).status).toEqual({ text: "Saved to Projects/Alpha/plan", error: false });
  });

  it("refreshes the list and changes nothing else when the note is gone", async () => {
    const { host, page, type, doc } = setup();
    host.script("quick_read", null);
    host.script("quick_list", [{ path: "b.md", title: "b", modified: 1 }]);
    type("Hi");
    await page.openRecent({ path: "gone.md", title: "gone", modified: 0 });
    await flush();
    expect(host.names()).toEqual(["quick_read", "quick_list"]);
    expect(doc()).toBe("Hi");
    expect(state(page).editing).toBeNull();
    expect(state(page).recent).toEqual([{ path: "b.md", title: "b", modified: 1 }]);
  });

  it("saves a short note without a title as Untitled before the opened note replaces it", async () => {
    const { host, page, type, doc } = setup();
    host.script("quick_create", "Untitled.md");
    host.script("quick_read", (a: Record<string, unknown>) => (a.path === "b.md" ? "# b\n\nthe b body\n" : "# Untitled\n"));
    type("buy milk");
    await page.openRecent({ path: "b.md", title: "b", modified: 0 });
    expect(host.calls.filter((c) => c.name === "quick_create").map((c) => c.args)).toEqual([
      { dir: "", title: "Untitled", text: "# Untitled\n\nbuy milk\n" },
    ]);
    expect(doc()).toBe("the b body\n");
  });

  it("does not leave a note whose save failed", async () => {
    const { host, page, type, doc } = setup();
    host.script("quick_create", new Failure("Couldn't create the note: down"));
    page.setTitle("Unsaved");
    type("precious");
    await page.openRecent({ path: "b.md", title: "b", modified: 0 });
    expect(host.names()).toEqual(["quick_create"]);
    expect(doc()).toBe("precious");
  });
});

describe("words that have not reached a note", () => {
  const stored = () => JSON.parse(localStorage.getItem("plasketon.quick.unsaved") ?? "null")?.state?.note ?? null;

  it("are kept in local storage and come back into the editor of the next page, which saves nothing by itself", async () => {
    const first = setup();
    first.type("buy milk");
    await vi.advanceTimersByTimeAsync(2000);
    expect(first.host.calls).toEqual([]);
    expect(stored()).toMatchObject({ title: "", text: "buy milk", saved: null });

    const next = setup();
    expect(next.doc()).toBe("buy milk");
    expect(state(next.page).editorTitle).toBe("");
    await vi.advanceTimersByTimeAsync(2000);
    expect(next.host.calls).toEqual([]);
  });

  it("are cleared once saved, and kept again by the next change", async () => {
    const { host, type } = setup();
    host.script("quick_create", "Groceries list.md");
    host.script("quick_read", "---\nid: g\n---\n\n# Groceries list\n");
    type("Groceries list\n- eggs");
    await vi.advanceTimersByTimeAsync(300);
    expect(stored()).toMatchObject({ text: "Groceries list\n- eggs", saved: null });
    await vi.advanceTimersByTimeAsync(500);
    expect(host.names()).toEqual(["quick_create", "quick_read"]);
    expect(stored()).toBeNull();
    type("Groceries list\n- eggs\n- milk");
    await vi.advanceTimersByTimeAsync(300);
    expect(stored()).toMatchObject({
      text: "Groceries list\n- eggs\n- milk",
      saved: { path: "Groceries list.md", frontmatter: "---\nid: g\n---\n" },
    });
  });

  it("come back after a failed save and are written to their own note by the autosave", async () => {
    const first = setup();
    first.host.script("quick_create", "Plan.md");
    first.host.script("quick_read", "---\nid: p\n---\n\n# Plan\n");
    first.page.setTitle("Plan");
    await vi.advanceTimersByTimeAsync(800);
    first.host.script("quick_write", new Failure("Couldn't save Plan.md: engine error 500"));
    first.type("step one");
    await vi.advanceTimersByTimeAsync(800);
    expect(state(first.page).status).toEqual({ text: "Couldn't save Plan.md: engine error 500", error: true });

    const next = setup();
    expect(next.doc()).toBe("step one");
    expect(state(next.page).title).toBe("Plan");
    await vi.advanceTimersByTimeAsync(800);
    expect(next.host.calls).toEqual([
      { name: "quick_write", args: { path: "Plan.md", text: "---\nid: p\n---\n\n# Plan\n\nstep one\n" } },
    ]);
    expect(stored()).toBeNull();
  });

  it("come back after the page stopped, which the status line says on after the autosave saved them", async () => {
    const first = setup();
    first.host.hold("quick_create");
    first.page.setTitle("Plan");
    first.type("step one");
    await vi.advanceTimersByTimeAsync(800);

    const next = setup();
    next.host.script("quick_take_restarted", true);
    next.host.script("quick_create", "Plan.md");
    next.host.script("quick_read", "---\nid: p\n---\n\n# Plan\n");
    await next.page.takeRestarted();
    await vi.advanceTimersByTimeAsync(2000);
    expect(next.host.names()).toContain("quick_create");
    expect(state(next.page).status).toMatchObject({ text: "The page stopped unexpectedly and was reloaded", error: true });
    next.type("step one and two");
    expect(state(next.page).status).toMatchObject({ text: "The page stopped unexpectedly and was reloaded" });
  });

  it("are kept when the daily text is carried into the note mode, and come back into the next page", async () => {
    const first = setup();
    first.host.script("quick_context", { cortex: "/c", notes: null });
    first.host.script("quick_list", []);
    await first.page.loadContext();
    await first.page.cycle();
    first.type("words of the day");
    await first.page.cycle();
    expect(first.page.shownMode().kind).toBe("note");
    expect(stored()).toMatchObject({ title: "", text: "words of the day", saved: null });

    const next = setup();
    expect(next.doc()).toBe("words of the day");
  });

  it("are not kept for a template's body that nobody touched, nor for a blank note", async () => {
    const { host, page, type } = setup();
    host.script("quick_context", { cortex: "/c", notes: null });
    host.script("quick_list", (a: Record<string, unknown>) =>
      a.dir === "Templates" ? [{ path: "Templates/Idea.md", title: "Idea", modified: 1 }] : [],
    );
    host.script("quick_read", "# {{title}}\n\nIdea body\n");
    await page.loadContext();
    type("x");
    type("");
    await vi.advanceTimersByTimeAsync(300);
    expect(stored()).toBeNull();
    await page.cycle();
    await page.cycle();
    await vi.advanceTimersByTimeAsync(300);
    expect(stored()).toBeNull();
  });
});

describe("the page's end", () => {
  it("runs the pending autosave when the page is taken down, never cancels it", async () => {
    const { host, page } = setup();
    host.script("quick_create", "Plan.md");
    page.setTitle("Plan");
    await vi.advanceTimersByTimeAsync(100);
    page.dispose();
    await flush();
    expect(host.calls[0]).toEqual({ name: "quick_create", args: { dir: "", title: "Plan", text: "# Plan\n" } });
  });

  it("flush keeps the note, runs the pending autosave now and settles once every queued save has", async () => {
    const { host, page, type } = setup();
    host.script("quick_create", "Plan.md");
    host.hold("quick_create");
    page.setTitle("Plan");
    type("the last words");
    let flushed = false;
    void page.flush().then(() => (flushed = true));
    await flush();
    expect(host.names()).toEqual(["quick_create"]);
    expect(JSON.parse(localStorage.getItem("plasketon.quick.unsaved")!).state.note).toMatchObject({
      title: "Plan",
      text: "the last words",
    });
    expect(flushed).toBe(false);
    host.release("quick_create");
    await flush();
    expect(flushed).toBe(true);
  });

  it("flush with nothing pending settles at once and saves nothing", async () => {
    const { host, page } = setup();
    await page.flush();
    expect(host.calls).toEqual([]);
  });

  it("close hides the window within a second while the engine does not answer; the note is kept", async () => {
    const { host, page, type } = setup();
    host.hold("quick_create");
    page.setTitle("Plan");
    type("every word");
    void page.close();
    await vi.advanceTimersByTimeAsync(999);
    expect(host.names()).toEqual(["quick_create"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.names()).toEqual(["quick_create", "quick_hide"]);
    expect(JSON.parse(localStorage.getItem("plasketon.quick.unsaved")!).state.note).toMatchObject({
      title: "Plan",
      text: "every word",
    });
  });

  it.each([
    [true, { text: "The page stopped unexpectedly and was reloaded", error: true, held: true }],
    [false, null],
    [new Failure("unknown command quick_take_restarted"), null],
  ])("quick_take_restarted answering %j shows %j", async (reply, shown) => {
    const { host, page } = setup();
    host.script("quick_take_restarted", reply);
    await page.takeRestarted();
    expect(host.names()).toEqual(["quick_take_restarted"]);
    expect(state(page).status).toEqual(shown);
  });
});

describe("loaded afresh at rest", () => {
  it("rest saves what waits, then hands over the page; the page loaded in its place writes the same note", async () => {
    const first = setup();
    first.host.script("quick_create", "Plan.md");
    first.host.script("quick_read", "---\nid: 7\n---\n# Plan\n");
    first.page.setTitle("Plan");
    first.type("the words");
    first.page.toggleSidebar();
    const resting = await first.page.rest();
    expect(first.host.names()).toEqual(["quick_create", "quick_read"]);
    expect(resting).toMatchObject({
      note: { title: "Plan", text: "the words", saved: { path: "Plan.md", frontmatter: "---\nid: 7\n---\n" } },
      savedAs: { title: "Plan", text: "the words" },
      sidebarOpen: true,
    });

    // The new page finds nothing in storage for a saved note; the host hands the page back.
    localStorage.clear();
    const next = setup();
    next.host.script("quick_take_rest", JSON.parse(JSON.stringify(resting)));
    await next.page.takeRest();
    expect(next.doc()).toBe("the words");
    expect(state(next.page)).toMatchObject({ title: "Plan", saved: { path: "Plan.md" }, sidebarOpen: true });
    // The words that the last save wrote are not written again.
    await vi.advanceTimersByTimeAsync(2000);
    expect(next.host.names()).toEqual(["quick_take_rest"]);
    next.type("the words and more");
    await vi.advanceTimersByTimeAsync(800);
    expect(next.host.calls[1]).toMatchObject({ name: "quick_write", args: { path: "Plan.md" } });
    expect(next.host.calls[1].args.text).toMatch(/^---\nid: 7\n---\n\n?# Plan\n\nthe words and more\n$/);
  });

  it("a daily draft comes back in the daily mode, and words not saved yet are saved by the autosave", async () => {
    const daily = setup();
    await daily.page.cycle();
    daily.type("- milk");
    const restingDaily = await daily.page.rest();
    localStorage.clear();
    const next = setup();
    next.host.script("quick_take_rest", JSON.parse(JSON.stringify(restingDaily)));
    await next.page.takeRest();
    expect(next.page.shownMode()).toEqual({ kind: "daily" });
    expect(next.doc()).toBe("- milk");
    await vi.advanceTimersByTimeAsync(2000);
    expect(next.host.names()).toEqual(["quick_take_rest"]);
    expect(next.draft.getState().text).toBe("- milk");

    const failing = setup();
    failing.host.script("quick_create", new Failure("Couldn't create Plan: engine down"));
    failing.page.setTitle("Plan");
    failing.type("kept words");
    const restingFailed = await failing.page.rest();
    expect(restingFailed?.savedAs).toBeNull();
    const again = setup();
    again.host.script("quick_take_rest", JSON.parse(JSON.stringify(restingFailed)));
    again.host.script("quick_create", "Plan.md");
    await again.page.takeRest();
    await vi.advanceTimersByTimeAsync(800);
    // The create that failed may have been made after all: looked for first, as before the reload.
    expect(again.host.names()).toEqual(["quick_take_rest", "quick_read", "quick_create", "quick_read"]);
  });

  it.each([
    ["nothing kept", null],
    ["an unknown command", new Failure("unknown command quick_take_rest")],
    ["not a page", { note: { title: 3 } }],
  ])("takeRest with %s leaves the page as it is", async (_, reply) => {
    const { host, page, type, doc } = setup();
    type("typed here");
    host.script("quick_take_rest", reply);
    await page.takeRest();
    expect(doc()).toBe("typed here");
    expect(page.shownMode()).toEqual({ kind: "note" });
  });

  it("rest answers nothing while dictation runs", async () => {
    const { page } = setup();
    page.store.setState({ dictating: true });
    expect(await page.rest()).toBeNull();
  });
});

describe("the one save queue", () => {
  const context = (host: FakeHost) => {
    host.script("quick_context", { cortex: "/c", notes: null });
    host.script("quick_list", []);
  };

  it("adds two daily entries one after the other, each once, while the engine is slow to answer", async () => {
    const { host, page, draft, type, doc } = setup();
    context(host);
    await page.loadContext();
    await page.cycle();
    host.script("quick_read", null);
    host.hold("quick_append");
    type("first entry");
    const firstAdd = page.save();
    await flush();
    type("first entry\nsecond entry");
    const secondAdd = page.save();
    await flush();
    expect(host.names().filter((n) => n === "quick_append")).toHaveLength(1);
    host.release("quick_append");
    host.hold("quick_append");
    await firstAdd;
    expect(doc()).toBe("second entry");
    await flush();
    host.release("quick_append");
    await secondAdd;
    expect(host.calls.filter((c) => c.name === "quick_append").map((c) => c.args.entry)).toEqual([
      "- 09:30 first entry",
      "- 09:30 second entry",
    ]);
    expect(doc()).toBe("");
    expect(draft.getState().text).toBe("");
    expect(state(page).status).toEqual({ text: "Added to Daily/2024-03-05", error: false });
  });

  it("leaves every word in the editor when the first of two adds fails", async () => {
    const { host, page, draft, type, doc } = setup();
    context(host);
    await page.loadContext();
    await page.cycle();
    host.script("quick_read", null);
    host.script("quick_append", new Failure("Couldn't save to Daily/2024-03-05.md: engine error 500"));
    host.hold("quick_append");
    type("first entry");
    const firstAdd = page.save();
    await flush();
    type("first entry\nsecond entry");
    const secondAdd = page.save();
    host.release("quick_append");
    await Promise.all([firstAdd, secondAdd]);
    expect(host.names().filter((n) => n === "quick_append")).toHaveLength(1);
    expect(doc()).toBe("first entry\nsecond entry");
    expect(draft.getState().text).toBe("first entry\nsecond entry");
    expect(state(page).status).toEqual({ text: "Couldn't save to Daily/2024-03-05.md: engine error 500", error: true });
  });

  it("runs a daily add behind the note's save that is still waiting", async () => {
    const { host, page, type } = setup();
    context(host);
    await page.loadContext();
    host.script("quick_create", "Plan.md");
    host.script("quick_read", "# Plan\n", null);
    host.hold("quick_create");
    page.setTitle("Plan");
    await vi.advanceTimersByTimeAsync(800);
    expect(host.names().at(-1)).toBe("quick_create");
    await page.cycle();
    type("call the bank");
    const adding = page.save();
    await flush();
    expect(host.names()).not.toContain("quick_append");
    host.release("quick_create");
    await adding;
    expect(host.names().slice(-4)).toEqual(["quick_create", "quick_read", "quick_read", "quick_append"]);
  });

  it("tries a failed autosave again by itself, waiting longer each time, and stops once it is saved", async () => {
    const { host, page, type } = setup();
    host.script("quick_create", "Plan.md");
    host.script("quick_read", "# Plan\n");
    page.setTitle("Plan");
    await vi.advanceTimersByTimeAsync(800);
    host.script("quick_write", new Failure("Couldn't save Plan.md: engine error 500"), new Failure("Couldn't save Plan.md: engine error 500"), null);
    type("words");
    await vi.advanceTimersByTimeAsync(800);
    const writes = () => host.names().filter((n) => n === "quick_write").length;
    expect(writes()).toBe(1);
    expect(state(page).status).toEqual({ text: "Couldn't save Plan.md: engine error 500", error: true });
    await vi.advanceTimersByTimeAsync(1999);
    expect(writes()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes()).toBe(2);
    await vi.advanceTimersByTimeAsync(3999);
    expect(writes()).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes()).toBe(3);
    expect(state(page).status).toEqual({ text: "Saved to Plan", error: false });
    await vi.advanceTimersByTimeAsync(60000);
    expect(writes()).toBe(3);
  });

  it("says Saving… once a save has waited a second, and never Saved to while a later save still waits", async () => {
    const { host, page, type } = setup();
    host.script("quick_create", "Plan.md");
    host.script("quick_read", "# Plan\n");
    host.hold("quick_create");
    page.setTitle("Plan");
    await vi.advanceTimersByTimeAsync(800);
    type("more words");
    await vi.advanceTimersByTimeAsync(999);
    expect(state(page).status).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(state(page).status).toEqual({ text: "Saving…", error: false });
    host.hold("quick_write");
    host.release("quick_create");
    await flush();
    expect(host.names()).toEqual(["quick_create", "quick_read", "quick_write"]);
    expect(state(page).status).toEqual({ text: "Saving…", error: false });
    host.release("quick_write");
    await flush();
    expect(state(page).status).toEqual({ text: "Saved to Plan", error: false });

    // A save that waited long and is the last one says where it saved.
    host.hold("quick_write");
    type("the last words");
    await vi.advanceTimersByTimeAsync(800 + 1000);
    expect(state(page).status).toEqual({ text: "Saving…", error: false });
    host.release("quick_write");
    await flush();
    expect(state(page).status).toEqual({ text: "Saved to Plan", error: false });
  });

  it("New note that cannot go ahead says why, and the note stays", async () => {
    const { host, page, type, doc } = setup();
    host.script("quick_create", new Failure("Couldn't create the note: engine error 500"));
    page.setTitle("Plan");
    type("every word");
    await page.startNew();
    expect(state(page).status).toEqual({
      text: "Not saved, so no new note: Couldn't create the note: engine error 500",
      error: true,
    });
    expect(state(page).title).toBe("Plan");
    expect(doc()).toBe("every word");
  });

  it("New note saves a short untitled note as Untitled before it empties the editor", async () => {
    const { host, page, type, doc } = setup();
    host.script("quick_create", "Untitled.md");
    host.script("quick_read", "# Untitled\n");
    type("buy milk");
    await page.startNew();
    const creates = host.calls.filter((c) => c.name === "quick_create").map((c) => c.args);
    expect(creates).toEqual([{ dir: "", title: "Untitled", text: "# Untitled\n\nbuy milk\n" }]);
    expect(doc()).toBe("");
    expect(state(page).saved).toBeNull();
  });

  it("New note on a blank editor creates nothing", async () => {
    const { host, page } = setup();
    await page.startNew();
    expect(host.calls.filter((c) => c.name === "quick_create")).toEqual([]);
  });

  it("never marks the next note saved when a create finishes after the page moved on", async () => {
    const { host, page } = setup();
    host.script("quick_create", "Plan.md", "Other.md");
    host.script("quick_read", "# Plan\n", "# Other\n");
    host.hold("quick_create");
    page.setTitle("Plan");
    await vi.advanceTimersByTimeAsync(800);
    page.resetNote();
    host.release("quick_create");
    await flush();
    expect(state(page).saved).toBeNull();
    page.setTitle("Other");
    await vi.advanceTimersByTimeAsync(800);
    expect(host.calls.filter((c) => c.name === "quick_create").map((c) => c.args.title)).toEqual(["Plan", "Other"]);
    expect(state(page).saved).toEqual({ path: "Other.md", frontmatter: "" });
  });
});

describe("dictation and the note", () => {
  it.each(["save", "startNew"] as const)("%s during dictation lets the session's last words in first, then saves one note", async (action) => {
    const { host, page, type, doc } = setup();
    host.script("quick_context", { cortex: "/c", notes: null });
    host.script("quick_list", []);
    host.script("quick_create", "Hello from the tray.md");
    host.script("quick_read", "# Hello from the tray\n");
    await page.loadContext();
    let lastWords!: () => void;
    page.attachDictation({
      finish: () =>
        new Promise<void>((resolve) => {
          lastWords = () => {
            type("Hello from the tray.");
            resolve();
          };
        }),
    });
    type("Hello from the");
    const acting = page[action]();
    await flush();
    expect(host.names()).not.toContain("quick_create");
    lastWords();
    await acting;
    const creates = host.calls.filter((c) => c.name === "quick_create");
    expect(creates.map((c) => c.args.text)).toEqual(["# Hello from the tray\n\nHello from the tray.\n"]);
    expect(doc()).toBe("");
  });
});

describe("a dictation error", () => {
  const micError = { text: "microphone error: No such device", error: true };

  /** A page whose note takes dictated words, a session running with "Hello there" said. */
  async function dictating() {
    const s = setup();
    s.host.script("dictation_status", { available: true, reason: null, model_installed: true, model_bytes: 1 });
    s.host.script("quick_create", "Hello there.md");
    s.host.script("quick_read", "# Hello there\n");
    const dictation = createDictation({ invoke: s.host.invoke, channel: s.host.channel, store: s.page.store, startNew: s.page.startNew });
    // The words go at the end of the note; the person's own text here only follows them.
    const span = { from: 0, to: 0 };
    dictation.attachEditor({
      focus() {},
      openSpan: () => void (span.from = span.to = s.doc().length),
      spanText: () => s.doc().slice(span.from, span.to),
      charBefore: () => s.doc().slice(span.from - 1, span.from),
      fill(text) {
        s.type(s.doc().slice(0, span.from) + text + s.doc().slice(span.to));
        span.to = span.from + text.length;
      },
      nextSpan: () => void (span.from = span.to),
      keys: document.createElement("div"),
    });
    await dictation.startDictation();
    const send = (message: DictationEvent) => s.host.channels[s.host.channels.length - 1](message);
    send({ kind: "text", committed: "Hello there", partial: "" });
    return { ...s, dictation, send };
  }

  it("stays shown when the autosave of the last dictated words succeeds after it", async () => {
    const { host, page, send } = await dictating();
    await vi.advanceTimersByTimeAsync(300);
    send({ kind: "error", message: micError.text });
    await vi.advanceTimersByTimeAsync(500);
    expect(host.names()).toContain("quick_create");
    expect(state(page).saved).toEqual({ path: "Hello there.md", frontmatter: "" });
    expect(state(page).status).toMatchObject(micError);
    await vi.advanceTimersByTimeAsync(60000);
    expect(state(page).status).toMatchObject(micError);

    // The page loaded afresh at rest shows it on, held as before.
    const resting = await page.rest();
    localStorage.clear();
    const next = setup();
    next.host.script("quick_take_rest", JSON.parse(JSON.stringify(resting)));
    next.host.script("quick_write", null);
    await next.page.takeRest();
    void next.page.autosave(true);
    await flush();
    expect(state(next.page).status).toEqual({ ...micError, held: true });
  });

  it("stays through a save still waiting for the engine, and through its Saving…", async () => {
    const { host, page, send } = await dictating();
    host.hold("quick_create");
    await vi.advanceTimersByTimeAsync(800);
    send({ kind: "error", message: micError.text });
    await vi.advanceTimersByTimeAsync(2000);
    host.release("quick_create");
    await flush();
    expect(host.names()).toContain("quick_read");
    expect(state(page).status).toMatchObject(micError);
  });

  type Dictating = Awaited<ReturnType<typeof dictating>>;
  it.each([
    ["typing", (s: Dictating) => s.type(s.doc() + " and more"), { text: "Saved to Hello there", error: false }],
    ["a new title", (s: Dictating) => s.page.setTitle("Hello there"), { text: "Saved to Hello there", error: false }],
    ["Save", (s: Dictating) => s.page.save(), { text: "Saved Hello there", error: false }],
    ["a new session", (s: Dictating) => s.dictation.startDictation(), null],
  ])("stays until %s, then gives way", async (_, act, shown) => {
    const s = await dictating();
    s.host.script("quick_context", { cortex: "/c", notes: null });
    s.host.script("quick_list", []);
    await s.page.loadContext();
    s.send({ kind: "error", message: micError.text });
    await vi.advanceTimersByTimeAsync(800);
    expect(state(s.page).status).toMatchObject(micError);
    await act(s);
    await vi.advanceTimersByTimeAsync(800);
    expect(state(s.page).status).toEqual(shown);
  });
});

describe("a create whose answer never came", () => {
  const stored = () => JSON.parse(localStorage.getItem("plasketon.quick.unsaved") ?? "null")?.state?.note ?? null;

  it("is found again by the next save, which writes that note instead of making a second one", async () => {
    const { host, page, type } = setup();
    host.script("quick_create", new Failure("Couldn't create the note: the engine didn't answer in time"));
    host.script("quick_read", "---\nid: g\n---\n\n# Groceries list\n\nGroceries list\n- eggs\n");
    type("Groceries list\n- eggs");
    await vi.advanceTimersByTimeAsync(800);
    type("Groceries list\n- eggs\n- milk");
    await vi.advanceTimersByTimeAsync(800);
    expect(host.names()).toEqual(["quick_create", "quick_read", "quick_write"]);
    expect(host.calls[1].args).toEqual({ path: "Groceries list.md" });
    expect(host.calls[2].args).toEqual({
      path: "Groceries list.md",
      text: "---\nid: g\n---\n\n# Groceries list\n\nGroceries list\n- eggs\n- milk\n",
    });
    expect(state(page).saved).toEqual({ path: "Groceries list.md", frontmatter: "---\nid: g\n---\n" });
  });

  it("is found again after the page went away while the create was under way", async () => {
    const first = setup();
    first.host.hold("quick_create");
    first.type("Groceries list\n- eggs");
    await vi.advanceTimersByTimeAsync(800);
    expect(first.host.names()).toEqual(["quick_create"]);
    expect(stored()).toMatchObject({ creating: { title: "Groceries list", body: "Groceries list\n- eggs" } });

    // The engine made the note; the page that asked never heard of it.
    const next = setup();
    next.host.script("quick_read", "---\nid: g\n---\n\n# Groceries list\n\nGroceries list\n- eggs\n");
    expect(next.doc()).toBe("Groceries list\n- eggs");
    await vi.advanceTimersByTimeAsync(800);
    expect(next.host.names()).toEqual(["quick_read", "quick_write"]);
    expect(stored()).toBeNull();
  });

  it("makes the note when the engine has another note under that name", async () => {
    const { host, type } = setup();
    host.script("quick_create", new Failure("Couldn't create the note: engine error 500"), "Groceries list 2.md");
    host.script("quick_read", "# Groceries list\n\nlast week's list\n", "# Groceries list\n");
    type("Groceries list\n- eggs");
    await vi.advanceTimersByTimeAsync(800);
    type("Groceries list\n- eggs\n- milk");
    await vi.advanceTimersByTimeAsync(800);
    expect(host.names()).toEqual(["quick_create", "quick_read", "quick_create", "quick_read"]);
    expect(host.calls[3].args).toEqual({ path: "Groceries list 2.md" });
    expect(host.names()).not.toContain("quick_write");
  });
});

describe("keys typed while the page waits for the host", () => {
  const stored = () => JSON.parse(localStorage.getItem("plasketon.quick.unsaved") ?? "null")?.state?.note ?? null;
  const b = { path: "b.md", title: "b", modified: 0 };
  const templates = [
    { path: "Templates/Idea.md", title: "Idea", modified: 1 },
    { path: "Templates/Meeting.md", title: "Meeting", modified: 2 },
  ];
  type Page = ReturnType<typeof setup>;
  const sent = (host: FakeHost, name: string) => host.calls.filter((c) => c.name === name).map((c) => c.args);

  /** A note made is named after its title; 'b.md' is a note to open. */
  const engine = (s: Page) => {
    s.host.script("quick_create", (a: Record<string, unknown>) => `${String(a.title)}.md`);
    s.host.script("quick_read", (a: Record<string, unknown>) => (a.path === "b.md" ? "# b\n\nthe b body\n" : `# ${String(a.path).slice(0, -3)}\n`));
  };
  /** Templates loaded, the daily mode showing. */
  const withTemplates = async (s: Page) => {
    s.host.script("quick_context", { cortex: "/c", notes: null });
    s.host.script("quick_list", (a: Record<string, unknown>) => (a.dir === "Templates" ? templates : []));
    s.host.script("quick_read", (a: Record<string, unknown>) =>
      a.path === "Templates/Idea.md" ? "---\ntags: [idea]\n---\n# {{title}}\n\nIdea body\n" : "---\ntags: [meeting]\n---\n# {{title}}\n",
    );
    await s.page.loadContext();
    await s.page.cycle();
  };
  /** A titled note 'Plan' with 'first note' in the editor. */
  const plan = (s: Page) => {
    engine(s);
    s.page.setTitle("Plan");
    s.type("first note");
  };

  it.each([
    {
      what: "New note: keys typed at the end are the next note's, and its autosave creates it",
      arrange: plan,
      held: "quick_create",
      act: (s: Page) => s.page.startNew(),
      typed: "first note\n\nsecond note for later",
      wait: 2000,
      async check(s: Page) {
        expect(sent(s.host, "quick_create")).toEqual([{ dir: "", title: "Plan", text: "# Plan\n\nfirst note\n" }]);
        expect(s.doc()).toBe("second note for later");
        expect(state(s.page)).toMatchObject({ title: "", saved: null, modeIndex: 0 });
        expect(stored()).toMatchObject({ title: "", text: "second note for later", saved: null });
        await vi.advanceTimersByTimeAsync(800);
        expect(sent(s.host, "quick_create")[1]).toEqual({
          dir: "",
          title: "second note for later",
          text: "# second note for later\n\nsecond note for later\n",
        });
        expect(sent(s.host, "quick_write")).toEqual([]);
      },
    },
    {
      what: "New note: an edit inside the note being left is saved into it before the editor empties",
      arrange: plan,
      held: "quick_create",
      act: (s: Page) => s.page.startNew(),
      typed: "first, edited note",
      wait: 30,
      async check(s: Page) {
        expect(sent(s.host, "quick_write")).toEqual([{ path: "Plan.md", text: "# Plan\n\nfirst, edited note\n" }]);
        expect(s.doc()).toBe("");
        expect(state(s.page)).toMatchObject({ title: "", saved: null });
      },
    },
    {
      what: "opening a recent note: keys typed while the note being left is saved go into that note",
      arrange: plan,
      held: "quick_create",
      act: (s: Page) => s.page.openRecent(b),
      typed: "first note and more",
      wait: 2000,
      async check(s: Page) {
        expect(s.host.names()).toEqual(["quick_create", "quick_read", "quick_read", "quick_write"]);
        expect(sent(s.host, "quick_write")).toEqual([{ path: "Plan.md", text: "# Plan\n\nfirst note and more\n" }]);
        expect(s.doc()).toBe("the b body\n");
        expect(state(s.page).editing).toBe("b.md");
      },
    },
    {
      what: "opening a recent note: keys typed while it is read are saved first, even without a title",
      arrange: engine,
      held: "quick_read",
      act: (s: Page) => s.page.openRecent(b),
      typed: "Hi",
      wait: 30,
      async check(s: Page) {
        expect(sent(s.host, "quick_create")).toEqual([{ dir: "", title: "Untitled", text: "# Untitled\n\nHi\n" }]);
        expect(s.doc()).toBe("the b body\n");
        expect(state(s.page).editing).toBe("b.md");
      },
    },
    {
      what: "opening a recent note: when the keys typed meanwhile cannot be saved, the note stays and says why",
      arrange(s: Page) {
        plan(s);
        s.host.script("quick_write", new Failure("Couldn't save Plan.md: engine error 500"));
      },
      held: "quick_create",
      act: (s: Page) => s.page.openRecent(b),
      typed: "first note and more",
      wait: 30,
      async check(s: Page) {
        expect(s.doc()).toBe("first note and more");
        expect(state(s.page)).toMatchObject({ title: "Plan", editing: null });
        expect(state(s.page).status).toEqual({ text: "Couldn't save Plan.md: engine error 500", error: true });
        expect(stored()).toMatchObject({ title: "Plan", text: "first note and more" });
      },
    },
    {
      what: "cycling onto a template: keys typed while it is read stay in the editor",
      arrange: withTemplates,
      held: "quick_read",
      act: (s: Page) => s.page.cycle(),
      typed: "my own words",
      wait: 30,
      async check(s: Page) {
        expect(s.page.shownMode()).toEqual({ kind: "template", path: "Templates/Idea.md", name: "Idea" });
        expect(s.doc()).toBe("my own words");
        expect(state(s.page).templateFrontMatter).toBe("---\ntags: [idea]\n---\n");
        expect(stored()).toMatchObject({ text: "my own words" });
      },
    },
    {
      what: "cycling on from a template: a note typed while the next one is read is that template's",
      async arrange(s: Page) {
        await withTemplates(s);
        await s.page.cycle();
        s.host.script("quick_create", "Groceries list for the week.md");
      },
      held: "quick_read",
      act: (s: Page) => s.page.cycle(),
      typed: "Groceries list for the week",
      wait: 2000,
      async check(s: Page) {
        expect(s.page.shownMode()).toMatchObject({ name: "Meeting" });
        expect(s.doc()).toBe("Groceries list for the week");
        await vi.advanceTimersByTimeAsync(800);
        expect(sent(s.host, "quick_create")).toEqual([
          {
            dir: "",
            title: "Groceries list for the week",
            text: "---\ntags: [meeting]\n---\n\n# Groceries list for the week\n\nGroceries list for the week\n",
          },
        ]);
      },
    },
  ])("$what", async ({ arrange, held, act, typed, wait, check }) => {
    const s = setup();
    await arrange(s);
    s.host.hold(held);
    const acting = act(s);
    await flush();
    expect(s.host.names().at(-1)).toBe(held);
    s.type(typed);
    // The engine answers within tens of milliseconds, or, slow, after the autosave's own wait.
    await vi.advanceTimersByTimeAsync(wait);
    s.host.release(held);
    await acting;
    await check(s);
  });
});
