// Dictation on the quick-note page in a real browser: the microphone button, the model offer and
// its download, the waveform, dictated text filling one span, and every key that stops a session.
import { check, equal, test } from "./harness.mjs";
import { quickBridge, watchViolations } from "./bridge.mjs";

const installed = { available: true, reason: null, model_installed: true, model_bytes: 190098681 };
const missing = { ...installed, model_installed: false };

const baseReplies = () => ({
  tray_theme: [{ ok: null }],
  quick_context: [{ ok: { cortex: "/home/u/Cortex", notes: null } }],
  quick_list: [{ ok: [] }],
  quick_hide: [{ ok: null }],
  quick_take_dictate: [{ ok: false }],
  dictation_status: [{ ok: installed }],
  dictation_start: [{ ok: null }],
  dictation_stop: [{ ok: null }],
});

async function withDictation({ browser, server }, replies, fn) {
  const context = await browser.newContext({ viewport: { width: 720, height: 480 }, locale: "en-GB" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.addInitScript(watchViolations);
  await page.addInitScript(quickBridge, { ...baseReplies(), ...replies });
  try {
    await page.goto(`${server.origin}/quick.html`);
    await page.waitForSelector(".quick-editor .cm-content");
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_take_dictate"));
    await fn(page);
    equal(errors, [], "page errors");
    equal(await page.evaluate(() => window.__violations), [], "policy violations");
  } finally {
    await context.close();
  }
}

const names = (page) => page.evaluate(() => window.__test.calls.map((c) => c.name));
const count = async (page, name) => (await names(page)).filter((n) => n === name).length;
const doc = (page) => page.evaluate(() => window.__test.doc());
const send = (page, message, id) =>
  page.evaluate(([m, i]) => window.__test.send(i ?? window.__test.channels(), m), [message, id]);
const mic = (page) => page.locator(".quick-mic");
const editor = (page) => page.locator(".quick-editor .cm-content");
const micState = (page) =>
  page.evaluate(() => {
    const b = document.querySelector(".quick-mic");
    return { on: b.classList.contains("on"), label: b.getAttribute("aria-label"), pressed: b.getAttribute("aria-pressed"), title: b.title };
  });
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 30000 });
const dictating = (page) => until(page, () => document.querySelector(".quick-mic.on") && document.querySelector(".quick-listening .quick-wave"));

// Starts a session from the microphone button after typing `before` into the editor.
async function startWith(page, before = "") {
  await editor(page).click();
  if (before) await page.keyboard.type(before);
  await mic(page).click();
  await dictating(page);
}

test("quick dictation", "the model offer, its download with progress, then dictation starts by itself", (ctx) =>
  withDictation(ctx, {
    dictation_status: [{ ok: missing }, { ok: installed }],
    dictation_download: [{ hold: true }],
  }, async (page) => {
    equal(await micState(page), { on: false, label: "Dictate", pressed: "false", title: "Dictate (Ctrl+Alt+M)" }, "idle button");
    await mic(page).click();
    await until(page, () => document.querySelector(".quick-model"));
    equal(await page.locator(".quick-model").textContent(),
      "Dictation needs a speech model (190 MB, once, stays on this device).Download", "offer");
    check(!(await page.locator(".quick-status").isVisible()), "the offer takes the status line's place");
    equal((await names(page)).at(-1), "dictation_status", "the model's state asked");
    equal(await count(page, "dictation_start"), 0, "nothing started");

    await page.locator(".quick-model-get").click();
    await until(page, () => document.querySelector(".quick-model")?.textContent === "Downloading the speech model… 0%");
    const download = (await page.evaluate(() => window.__test.calls.find((c) => c.name === "dictation_download")));
    equal(download.args, { progress: { __channel: 1 } }, "download arguments");
    for (const [done, percent] of [[65536, 0], [95049340, 50], [190098681, 100]]) {
      await send(page, [done, 190098681], 1);
      await until(page, (p) => document.querySelector(".quick-model")?.textContent === `Downloading the speech model… ${p}%`, percent);
    }
    equal(await count(page, "dictation_start"), 0, "no start before the download finished");
    await page.evaluate(() => window.__test.release("dictation_download", { ok: null }));
    await dictating(page);
    check(!(await page.locator(".quick-model").count()), "offer gone");
    const start = await page.evaluate(() => window.__test.calls.find((c) => c.name === "dictation_start"));
    equal(start.args, { events: { __channel: 2 } }, "start arguments");
    equal((await names(page)).slice(-3), ["dictation_download", "dictation_status", "dictation_start"], "status asked again");
    equal(await micState(page), { on: true, label: "Stop dictating", pressed: "true", title: "Stop (Esc or Ctrl+Alt+M)" }, "dictating button");
  }));

test("quick dictation", "a failed download says why and offers the model again on the next start", (ctx) =>
  withDictation(ctx, {
    dictation_status: [{ ok: missing }],
    dictation_download: [{ err: "couldn't download the speech model: HTTP 404" }],
  }, async (page) => {
    await mic(page).click();
    await page.locator(".quick-model-get").click();
    await until(page, () => document.querySelector(".quick-status.error"));
    equal(await page.locator(".quick-status").textContent(),
      "Couldn't download the speech model: couldn't download the speech model: HTTP 404", "status");
    await mic(page).click();
    await until(page, () => document.querySelector(".quick-model-get"));
  }));

test("quick dictation", "text messages fill one span at the cursor, level messages raise the waveform", (ctx) =>
  withDictation(ctx, {}, async (page) => {
    await startWith(page, "Shopping:");
    for (const [committed, partial, expected] of [
      ["", "eg", "Shopping: eg"],
      ["eggs", "and mi", "Shopping: eggs and mi"],
      ["eggs and milk", "", "Shopping: eggs and milk"],
    ]) {
      await send(page, { kind: "text", committed, partial });
      equal(await doc(page), expected, `after ${committed}|${partial}`);
    }
    const cursor = await page.evaluate(() => window.__test.view().state.selection.main.head);
    equal(cursor, "Shopping: eggs and milk".length, "cursor after the span");

    // The canvas's drawing buffer follows its size; a centre bar 3 px high when silent grows to
    // nearly the full height with a loud level.
    const size = await page.evaluate(() => {
      const c = document.querySelector(".quick-wave");
      return { w: c.width, h: c.height, cw: c.clientWidth, ch: c.clientHeight };
    });
    equal([size.w, size.h], [Math.round(size.cw), 28], "buffer size at ratio 1");
    // The bar follows the level over a few frames and its height wobbles a little with time, so
    // each height is waited for: the rows of the centre column drawn (mostly) opaque.
    await page.evaluate(() => {
      window.__litRows = () => {
        const c = document.querySelector(".quick-wave");
        const data = c.getContext("2d").getImageData(Math.floor(c.width / 2), 0, 1, c.height).data;
        let rows = 0;
        for (let y = 0; y < c.height; y++) if (data[y * 4 + 3] > 128) rows++;
        return rows;
      };
    });
    const barBetween = async (low, high, what) => {
      const drawn = await page
        .waitForFunction(([l, h]) => { const rows = window.__litRows(); return rows >= l && rows <= h; }, [low, high], { timeout: 30000 })
        .then(() => null, () => page.evaluate(() => window.__litRows()));
      check(drawn === null, `${what}, not ${drawn}`);
    };
    await barBetween(1, 4, "a silent centre bar is about 3 px high");
    for (let i = 0; i < 10; i++) await send(page, { kind: "level", value: 1 });
    await barBetween(16, 28, "a loud centre bar is at least 16 px high");
    await send(page, { kind: "end" });
    await until(page, () => !document.querySelector(".quick-mic.on") && document.querySelector(".quick-status"));
    check(!(await page.locator(".quick-wave").count()), "waveform gone");
  }));

test("quick dictation", "a selection is replaced by the dictated words; after a space no space is added", (ctx) =>
  withDictation(ctx, {}, async (page) => {
    await editor(page).click();
    await page.keyboard.type("buy red apples");
    await page.evaluate(() => window.__test.view().dispatch({ selection: { anchor: 4, head: 7 } }));
    await mic(page).click();
    await dictating(page);
    equal(await doc(page), "buy  apples", "selection deleted at the start");
    await send(page, { kind: "text", committed: "green", partial: "" });
    equal(await doc(page), "buy green apples", "dictated in its place");
  }));

test("quick dictation", "the person's keys above and inside the dictated words keep every character they typed", (ctx) =>
  withDictation(ctx, {}, async (page) => {
    await startWith(page, "Note");
    await send(page, { kind: "text", committed: "one two", partial: "" });
    await page.keyboard.press("Control+Home");
    await page.keyboard.press("Enter");
    await send(page, { kind: "text", committed: "one two three", partial: "" });
    equal(await doc(page), "\nNote one two three", "a line put above the words");
    // Backspace in the middle of the dictated words: they stay as the person left them.
    await page.keyboard.press("Control+End");
    for (let i = 0; i < 6; i++) await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("Backspace");
    await send(page, { kind: "text", committed: "one two three four", partial: "" });
    equal(await doc(page), "\nNote one tw three four", "the words heard after it follow");
    const head = () => page.evaluate(() => window.__test.view().state.selection.main.head);
    equal(await head(), 12, "the cursor stays where the person left it");
    // Typing at the top stops the session; its last words arrive after.
    await page.keyboard.press("Control+Home");
    await page.keyboard.type("Re:");
    await until(page, () => window.__test.calls.some((c) => c.name === "dictation_stop"));
    await send(page, { kind: "text", committed: "one two three four five", partial: "" });
    await send(page, { kind: "end" });
    equal(await doc(page), "Re:\nNote one tw three four five", "final text");
    equal(await head(), 3, "the cursor after what was typed");
  }));

// Each way of stopping, and keys that must not stop.
const stopCases = [
  ["Escape in the editor", async (page) => page.keyboard.press("Escape"), ""],
  ["a typed letter", async (page) => page.keyboard.press("x"), "x"],
  ["a typed space", async (page) => page.keyboard.press(" "), " "],
  ["the microphone button", async (page) => mic(page).click(), ""],
  ["Ctrl+Alt+M again (quick-dictate)", async (page) => {
    await page.evaluate(() => { window.__test.replies.quick_take_dictate = [{ ok: true }]; });
    await page.evaluate(() => window.__plasketonHost.__emit("quick-dictate", null));
  }, ""],
];

for (const [name, stop, typed] of stopCases) {
  test("quick dictation", `${name} stops dictation; the window stays`, (ctx) =>
    withDictation(ctx, {}, async (page) => {
      await startWith(page, "Note");
      await send(page, { kind: "text", committed: "one two", partial: "" });
      for (const key of ["Control+b", "Enter", "ArrowLeft", "ArrowRight", "Shift"]) await page.keyboard.press(key);
      equal(await count(page, "dictation_stop"), 0, "Ctrl with a letter, Enter, arrows and Shift do not stop");
      await stop(page);
      await until(page, () => window.__test.calls.some((c) => c.name === "dictation_stop"));
      equal(await count(page, "dictation_stop"), 1, "one stop");
      equal(await count(page, "quick_hide"), 0, "the window is not closed");
      equal((await micState(page)).on, true, "dictating until the host ends it");
      await send(page, { kind: "text", committed: "one two three", partial: "" });
      await send(page, { kind: "end" });
      await until(page, () => !document.querySelector(".quick-mic.on"));
      equal(await doc(page), `Note one two three\n${typed}`, "final text, and what was typed after it");
      equal(await count(page, "dictation_start"), 1, "one session");
    }));
}

test("quick dictation", "Escape in the title field closes the window and the words go on arriving", (ctx) =>
  withDictation(ctx, {}, async (page) => {
    await startWith(page);
    await page.locator(".quick-title").press("Escape");
    await until(page, () => window.__test.calls.some((c) => c.name === "quick_hide"));
    equal(await count(page, "dictation_stop"), 0, "not stopped");
    await send(page, { kind: "text", committed: "still here", partial: "" });
    equal(await doc(page), "still here", "text");
  }));

test("quick dictation", "Ctrl+Alt+M saves the note being written and dictates into a new blank one", (ctx) =>
  withDictation(ctx, {
    quick_take_dictate: [{ ok: false }, { ok: true }],
    quick_create: [{ ok: "Plan.md" }],
    quick_read: [{ ok: "# Plan\n" }],
  }, async (page) => {
    await page.locator(".quick-title").fill("Plan");
    await editor(page).click();
    await page.keyboard.type("first step");
    await page.evaluate(() => window.__plasketonHost.__emit("quick-dictate", null));
    await dictating(page);
    equal(await doc(page), "", "a blank note");
    equal(await page.locator(".quick-title").inputValue(), "", "no title");
    const create = await page.evaluate(() => window.__test.calls.find((c) => c.name === "quick_create"));
    equal(create.args.text, "# Plan\n\nfirst step\n", "the old note was saved");
    await send(page, { kind: "text", committed: "new idea", partial: "" });
    equal(await doc(page), "new idea", "dictated into the new note");
  }));

test("quick dictation", "a page that loads with the request pending starts dictating once loaded", (ctx) =>
  withDictation(ctx, { quick_take_dictate: [{ ok: true }, { ok: false }] }, async (page) => {
    await dictating(page);
    const order = await names(page);
    check(order.indexOf("quick_context") < order.indexOf("quick_take_dictate"), "taken after the context loaded");
    equal(await count(page, "dictation_start"), 1, "one session");
  }));

test("quick dictation", "a second start while the first waits for the host runs no second session", (ctx) =>
  withDictation(ctx, { dictation_start: [{ hold: true }] }, async (page) => {
    await editor(page).click();
    await page.keyboard.type("Hi");
    await mic(page).click();
    await until(page, () => window.__test.calls.some((c) => c.name === "dictation_start"));
    // Escape is kept from the editor from the start on: it does not close the window.
    await editor(page).press("Escape");
    await mic(page).click();
    await page.evaluate(() => { window.__test.replies.quick_take_dictate = [{ ok: true }]; });
    await page.evaluate(() => window.__plasketonHost.__emit("quick-dictate", null));
    await page.waitForTimeout(200);
    equal(await count(page, "dictation_start"), 1, "starts");
    equal(await count(page, "quick_hide"), 0, "Escape while starting closes nothing");
    await page.evaluate(() => window.__test.release("dictation_start", { ok: null }));
    // The shortcut pressed meanwhile asked for a stop, which runs once the session exists.
    await until(page, () => window.__test.calls.some((c) => c.name === "dictation_stop"));
    await send(page, { kind: "text", committed: "once", partial: "" });
    await send(page, { kind: "end" });
    equal(await doc(page), "Hi once", "one span in one note");
  }));

test("quick dictation", "a failed start and an error message show their texts", (ctx) =>
  withDictation(ctx, { dictation_start: [{ err: "no microphone found" }, { ok: null }] }, async (page) => {
    await editor(page).click();
    await mic(page).click();
    await until(page, () => document.querySelector(".quick-status.error")?.textContent === "no microphone found");
    await mic(page).click();
    await dictating(page);
    await send(page, { kind: "error", message: "couldn't load the speech model: bad file" });
    await until(page, () => document.querySelector(".quick-status.error")?.textContent === "couldn't load the speech model: bad file");
    check(!(await page.locator(".quick-mic.on").count()), "idle");
  }));

test("quick dictation", "dictated words are autosaved while the passes go on bringing the same words", (ctx) =>
  withDictation(ctx, {
    quick_create: [{ ok: "Hello from the tray.md" }],
    quick_read: [{ ok: "# Hello from the tray\n" }],
  }, async (page) => {
    await startWith(page);
    await page.evaluate(() => {
      const pass = () => window.__test.send(window.__test.channels(), { kind: "text", committed: "", partial: "Hello from the tray" });
      window.__firstPass = performance.now();
      pass();
      window.__passes = setInterval(pass, 300);
    });
    const created = await page
      .waitForFunction(() => window.__test.calls.some((c) => c.name === "quick_create"), null, { timeout: 5000 })
      .then(() => true, () => false);
    await page.evaluate(() => clearInterval(window.__passes));
    check(created, "no note while the passes went on for 5 s");
    const create = (await page.evaluate(() => window.__test.calls.find((c) => c.name === "quick_create")));
    const after = await page.evaluate((at) => at - window.__firstPass, create.at);
    check(after >= 780 && after < 2000, `created ${Math.round(after)} ms after the first pass`);
    equal(create.args, { dir: "", title: "Hello from the tray", text: "# Hello from the tray\n\nHello from the tray\n" }, "create");
    await send(page, { kind: "end" });
  }));

test("quick dictation", "Ctrl+Enter during dictation stops it, lets its last words in and saves one note", (ctx) =>
  withDictation(ctx, {
    quick_create: [{ ok: "Hello from the tray.md" }],
    quick_read: [{ ok: "# Hello from the tray\n" }],
  }, async (page) => {
    await startWith(page);
    await send(page, { kind: "text", committed: "", partial: "Hello from the" });
    await page.keyboard.press("Control+Enter");
    await until(page, () => window.__test.calls.some((c) => c.name === "dictation_stop"));
    equal(await count(page, "quick_create"), 0, "creates before the last words");
    await send(page, { kind: "text", committed: "Hello from the tray.", partial: "" });
    await send(page, { kind: "end" });
    await until(page, () => document.querySelector(".quick-status")?.textContent === "Saved Hello from the tray");
    equal(await doc(page), "", "editor after Save");
    await page.waitForTimeout(1200);
    const creates = await page.evaluate(() => window.__test.calls.filter((c) => c.name === "quick_create").map((c) => c.args.text));
    equal(creates, ["# Hello from the tray\n\nHello from the tray.\n"], "one note with every word");
  }));
