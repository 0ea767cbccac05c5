// The overlay pill page in a real browser, with a stand-in host bridge.
import { check, equal, test } from "./harness.mjs";
import { seedStorage, standInBridge, watchViolations } from "./bridge.mjs";
import { basePolicy } from "./server.mjs";

const darkRaised = "rgb(17, 17, 17)";
const lightRaised = "rgb(244, 244, 242)";

async function openPill({ browser, server }, options = {}) {
  const { ratio = 1, bridge = { replies: {} }, storage, colorScheme = "dark" } = options;
  const context = await browser.newContext({
    viewport: { width: 400, height: 120 },
    deviceScaleFactor: ratio,
    colorScheme,
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => {
    // A missing favicon is the browser's own request, not the page's.
    const url = message.location()?.url ?? "";
    if (message.type() === "error" && !url.endsWith("/favicon.ico")) errors.push(message.text());
  });
  await page.addInitScript(watchViolations);
  if (storage) await page.addInitScript(seedStorage, storage);
  if (bridge) await page.addInitScript(standInBridge, bridge);
  const response = await page.goto(`${server.origin}/pill.html`);
  await page.waitForSelector(".pill");
  return { context, page, errors, response };
}

async function withPill(ctx, options, fn) {
  const opened = await openPill(ctx, options);
  try {
    await fn(opened);
  } finally {
    await opened.context.close();
  }
}

const calls = (page, name) =>
  page.evaluate((n) => window.__test.calls.filter((c) => c.name === n), name);

const box = (page, selector) =>
  page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { width: r.width, height: r.height };
  }, selector);

const style = (page, selector, property) =>
  page.evaluate(([s, p]) => getComputedStyle(document.querySelector(s))[p], [selector, property]);

const root = (page) =>
  page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    look: document.documentElement.dataset.look,
    motion: document.documentElement.dataset.motion,
  }));

// Waits, with a bound, until a condition holds in the page.
const until = (page, condition, arg) => page.waitForFunction(condition, arg, { timeout: 5000 });

// Waits until the page has settled: its first size is asked for and no transition runs or waits
// for its delay (asking for the animations brings the styles up to date first).
const settle = (page) =>
  until(
    page,
    () =>
      window.__test.calls.some((c) => c.name === "pill_fit") &&
      document.getAnimations().every((a) => a.playState !== "running" && a.playState !== "pending"),
  );

const callCount = (page, name, count) =>
  until(page, ([n, c]) => window.__test.calls.filter((call) => call.name === n).length >= c, [name, count]);

for (const [ratio, size] of [
  [1, { width: 196, height: 40 }],
  [1.25, { width: 245, height: 50 }],
  [1.5, { width: 294, height: 60 }],
  [2, { width: 392, height: 80 }],
]) {
  test("pill", `pill_fit once, before the first paint, at device pixel ratio ${ratio}`, (ctx) =>
    withPill(ctx, { ratio }, async ({ page, errors }) => {
      await settle(page);
      const fits = await calls(page, "pill_fit");
      equal(fits.length, 1, "pill_fit calls");
      equal(fits[0].args, size, "pill_fit size");
      check(fits[0].stage, "pill_fit came before the stage was laid out");
      const stageFrame = await page.evaluate(() => window.__test.stageFrame);
      equal(fits[0].frames, stageFrame, "frames drawn between the stage's insertion and pill_fit");
      equal(errors, [], "page errors");
    }),
  );
}

test("pill", "the resting bar, its content and its tooltip", (ctx) =>
  withPill(ctx, {}, async ({ page }) => {
    await settle(page);
    equal(await box(page, ".pill-stage"), { width: 196, height: 40 }, "stage");
    equal(await box(page, ".pill"), { width: 44, height: 8 }, "resting bar");
    equal(await style(page, ".pill", "opacity"), "0.85", "resting opacity");
    equal(await style(page, ".pill-content", "opacity"), "0", "resting content opacity");
    equal(await page.textContent(".pill-label"), "Quick note", "label");
    equal(await page.$$eval(".pill-keys kbd", (keys) => keys.map((k) => k.textContent)), ["Ctrl", "Alt", "N"], "key caps");
    equal(
      await page.getAttribute("button.pill", "title"),
      "Quick note. Hide this from the tray menu (Show overlay).",
      "tooltip",
    );
    equal(await page.getAttribute("button.pill", "type"), "button", "button type");
    equal(await page.$$eval(".pill-content svg", (icons) => icons.map((i) => [i.getAttribute("width"), i.getAttribute("height")])), [["14", "14"]], "icon size");
    equal(await style(page, "body", "backgroundColor"), "rgba(0, 0, 0, 0)", "transparent body");
  }),
);

test("pill", "the mouse anywhere over the stage grows the bar, then fades the content in 80 ms later", (ctx) =>
  withPill(ctx, {}, async ({ page }) => {
    await settle(page);
    // Slow every transition down tenfold so the running ones can be inspected.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Animation.enable");
    await cdp.send("Animation.setPlaybackRate", { playbackRate: 0.1 });
    // The top-left corner of the stage, far from the bar at its bottom centre.
    await page.mouse.move(3, 3);
    const running = await page.evaluate(() =>
      document.getAnimations().map((a) => {
        const t = a.effect.getTiming();
        return `${a.effect.target.className} ${a.transitionProperty} ${t.duration} ${t.delay} ${t.easing}`;
      }).sort(),
    );
    equal(running, [
      "pill height 180 0 cubic-bezier(0.2, 0, 0, 1)",
      "pill opacity 180 0 cubic-bezier(0.2, 0, 0, 1)",
      "pill width 180 0 cubic-bezier(0.2, 0, 0, 1)",
      "pill-content opacity 120 80 cubic-bezier(0.2, 0, 0, 1)",
    ], "transitions on hover");
    equal(await style(page, ".pill-content", "opacity"), "0", "content still hidden during its delay");
    await cdp.send("Animation.setPlaybackRate", { playbackRate: 1 });
    await settle(page);
    equal(await box(page, ".pill"), { width: 188, height: 32 }, "grown bar");
    equal(await style(page, ".pill", "opacity"), "1", "grown opacity");
    equal(await style(page, ".pill-content", "opacity"), "1", "content shown");

    await cdp.send("Animation.setPlaybackRate", { playbackRate: 0.1 });
    await page.mouse.move(300, 100);
    const leaving = await page.evaluate(() =>
      document.getAnimations()
        .filter((a) => a.effect.target.classList.contains("pill-content"))
        .map((a) => a.effect.getTiming().delay),
    );
    equal(leaving, [0], "content fades out without delay");
    await cdp.send("Animation.setPlaybackRate", { playbackRate: 1 });
    await settle(page);
    equal(await box(page, ".pill"), { width: 44, height: 8 }, "bar at rest again");
  }),
);

test("pill", "keyboard focus grows the bar too", (ctx) =>
  withPill(ctx, {}, async ({ page }) => {
    await page.keyboard.press("Tab");
    await settle(page);
    equal(await box(page, ".pill"), { width: 188, height: 32 }, "focused bar");
    equal(await style(page, ".pill", "outlineStyle"), "none", "no outline");
  }),
);

test("pill", "each click sends pill_open", (ctx) =>
  withPill(ctx, {}, async ({ page }) => {
    await page.click(".pill");
    await page.click(".pill");
    await callCount(page, "pill_open", 2);
    equal((await calls(page, "pill_open")).map((c) => c.args), [null, null], "pill_open calls");
  }),
);

// A press that comes with the pointer finds the bar still at rest: every transition is held at its
// start, so the bar never grows, and each press lands where only the grown bar would be.
test("pill", "a press with the pointer's arrival anywhere on the grown bar sends pill_open", (ctx) =>
  withPill(ctx, {}, async ({ page }) => {
    await settle(page);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Animation.enable");
    await cdp.send("Animation.setPlaybackRate", { playbackRate: 0 });
    const cases = [
      // On the grown bar (188 by 32, centred at the bottom of the 196 by 40 stage, round ends of
      // radius 16), away from the resting bar.
      [98, 22, 1],
      [40, 10, 1],
      [6, 24, 1],
      [189, 24, 1],
      [98, 9, 1],
      // The stage around it, and the corners of the grown bar's box that its round ends leave out.
      [1, 1, 0],
      [2, 24, 0],
      [98, 6, 0],
      [4, 8, 0],
      [191, 39, 0],
    ];
    let sent = 0;
    for (const [x, y, opens] of cases) {
      await page.mouse.move(300, 100);
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.up();
      sent += opens;
      equal((await calls(page, "pill_open")).length, sent, `pill_open calls after a press at ${x},${y}`);
    }
    equal(await box(page, ".pill"), { width: 44, height: 8 }, "the bar still at rest");
  }),
);

test("pill", "failing commands and a refused listen are ignored", (ctx) =>
  withPill(ctx, { bridge: { replies: {}, fallback: { err: "not now" }, refuseListen: true } }, async ({ page, errors }) => {
    await page.click(".pill");
    await page.click(".pill");
    await callCount(page, "pill_open", 2);
    await settle(page);
    equal((await calls(page, "pill_fit")).length, 1, "pill_fit calls");
    equal((await calls(page, "pill_open")).length, 2, "pill_open calls");
    equal(await root(page), { theme: "dark", look: "dark", motion: "full" }, "built-in theme");
    equal(errors, [], "page errors");
  }),
);

test("pill", "the tray_theme reply and tray-theme events re-theme the bar", (ctx) =>
  withPill(
    ctx,
    { bridge: { replies: { tray_theme: { ok: { base: "light", accent: "#3366CC" } } } } },
    async ({ page }) => {
      await until(page, () => document.documentElement.dataset.look === "followed");
      equal(await root(page), { theme: "light", look: "followed", motion: "full" }, "after the reply");
      equal(await style(page, ".pill", "backgroundColor"), lightRaised, "light bar");
      equal(await style(page, ".pill-content svg", "color"), "rgb(51, 102, 204)", "icon in the accent");
      equal(await style(page, ".pill", "borderTopLeftRadius"), "999px", "pill radius");

      await page.evaluate(() =>
        window.__plasketonHost.__emit("tray-theme", {
          base: "dark",
          accent: "rose",
          roundness: 2,
          vars: { "gray-1": "#102030", "Gray-2": "red", "gray-4": "#fff; color: red" },
        }),
      );
      equal(await root(page), { theme: "dark", look: "followed", motion: "full" }, "after the event");
      equal(await style(page, ".pill", "backgroundColor"), "rgb(16, 32, 48)", "bar from the theme's vars");
      equal(await style(page, ".pill-content svg", "color"), "rgb(238, 136, 184)", "rose accent");
      equal(await style(page, "kbd", "borderTopLeftRadius"), "8px", "roundness 2");
      equal(await style(page, ".pill", "borderTopColor"), "rgb(43, 43, 43)", "dropped var leaves the token");

      await page.evaluate(() => window.__plasketonHost.__emit("tray-theme", null));
      equal(await root(page), { theme: "dark", look: "dark", motion: "full" }, "after a null event");
      equal(await style(page, ".pill", "backgroundColor"), darkRaised, "dark bar");
      equal(await style(page, "kbd", "borderTopLeftRadius"), "4px", "roundness back to 1");
      equal(await page.evaluate(() => localStorage.getItem("plasketon.theme.followed")), "null", "stored value");
    },
  ),
);

test("pill", "a reload shows the stored followed theme before any reply", (ctx) =>
  withPill(ctx, { bridge: { replies: { tray_theme: { hang: true } } } }, async ({ page }) => {
    await page.evaluate(() => window.__plasketonHost.__emit("tray-theme", { base: "light" }));
    equal((await root(page)).look, "followed", "after the event");
    await page.reload();
    await page.waitForSelector(".pill");
    equal(await root(page), { theme: "light", look: "followed", motion: "full" }, "after the reload");
    equal(await style(page, ".pill", "backgroundColor"), lightRaised, "light bar");
  }),
);

test("pill", "the system's colour scheme and motion preferences", (ctx) =>
  withPill(ctx, {}, async ({ page }) => {
    equal(await root(page), { theme: "dark", look: "dark", motion: "full" }, "dark system");
    await page.emulateMedia({ colorScheme: "light", reducedMotion: "reduce" });
    await until(page, () => document.documentElement.dataset.motion === "reduce" && document.documentElement.dataset.theme === "light");
    equal(await root(page), { theme: "light", look: "light", motion: "reduce" }, "light system");
    equal(await style(page, ".pill", "backgroundColor"), lightRaised, "light bar");
  }),
);

test("pill", "the appearance's zoom: refused inside the host, CSS zoom outside", async (ctx) => {
  const storage = { "plasketon.appearance": '{"state":{"zoom":1.5},"version":0}' };
  await withPill(ctx, { storage }, async ({ page, errors }) => {
    await callCount(page, "plugin:webview|set_webview_zoom", 1);
    await settle(page);
    equal((await calls(page, "plugin:webview|set_webview_zoom")).map((c) => c.args), [{ value: 1.5 }], "zoom call");
    equal(await style(page, "html", "zoom"), "1", "zoom inside the host");
    equal(errors, [], "page errors");
  });
  await withPill(ctx, { storage, bridge: null }, async ({ page, errors }) => {
    equal(await style(page, "html", "zoom"), "1.5", "zoom outside the host");
    equal(errors, [], "page errors");
  });
});

test("pill", "runs under the host's policy with no violation, and every font loads", (ctx) =>
  withPill(ctx, {}, async ({ page, response, errors }) => {
    const policy = response.headers()["content-security-policy"];
    check(policy.startsWith(`${basePolicy}; script-src 'self' 'sha256-`), `policy ${policy}`);
    const faces = await page.evaluate(async () => {
      const all = [...document.fonts];
      await Promise.all(all.map((face) => face.load().catch(() => {})));
      return all.map((face) => ({ family: face.family, face: `${face.family} ${face.style} ${face.weight}`, status: face.status }));
    });
    equal(faces.length, 28, "font faces");
    const failed = faces.filter((face) => face.status !== "loaded").map((face) => face.face);
    equal(failed, [], "faces that did not load");
    const families = [...new Set(faces.map((face) => face.family))];
    equal(families, ["IBM Plex Sans Variable", "Newsreader Variable", "IBM Plex Mono"], "families");
    // Every font file the stylesheets name, WOFF fallbacks included, is served from the page's origin.
    const files = await page.evaluate(async () => {
      const urls = [...document.styleSheets].flatMap((sheet) =>
        [...sheet.cssRules].flatMap((rule) =>
          rule instanceof CSSFontFaceRule
            ? [...rule.style.getPropertyValue("src").matchAll(/url\("?([^")]+)"?\)/g)].map((m) => new URL(m[1], sheet.href).href)
            : [],
        ),
      );
      const statuses = await Promise.all(urls.map((url) => fetch(url).then((r) => r.status)));
      return { count: urls.length, origins: [...new Set(urls.map((u) => new URL(u).origin))], statuses: [...new Set(statuses)] };
    });
    equal(files, { count: 38, origins: [new URL(page.url()).origin], statuses: [200] }, "font files");
    equal(await page.evaluate(() => window.__violations), [], "policy violations");
    // The policy is in force: an inline script is refused and reported.
    await page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.__inline = true";
      document.head.append(script);
    });
    await until(page, () => window.__violations.length > 0);
    equal(await page.evaluate(() => [window.__inline ?? null, window.__violations.length]), [null, 1], "inline script refused");
    check(errors.every((e) => e.includes("Content Security Policy")), `page errors ${errors}`);
  }),
);

test("pill", "the bar's label and key caps are set in the sans face of the tokens", (ctx) =>
  withPill(ctx, {}, async ({ page }) => {
    await page.evaluate(() => document.fonts.ready);
    const sans = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--sans").trim());
    check(sans.startsWith('"IBM Plex Sans Variable"'), `--sans ${sans}`);
    for (const selector of [".pill", ".pill-label", ".pill-keys kbd"]) {
      equal(await style(page, selector, "fontFamily"), sans, `${selector} font family`);
    }
    // The face the browser really drew the label with, not only the declared family: the page's
    // own web font (whose file names its family without "Variable").
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root: documentNode } = await cdp.send("DOM.getDocument");
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: documentNode.nodeId, selector: ".pill-label" });
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
    equal(fonts.map((font) => [font.familyName, font.isCustomFont]), [["IBM Plex Sans", true]], "faces drawing the label");
  }),
);

test("pill", "the design tokens: the dark root rule and the light overrides", (ctx) =>
  withPill(ctx, {}, async ({ page }) => {
    const rules = await page.evaluate(() => {
      const found = {};
      for (const sheet of document.styleSheets) {
        for (const rule of sheet.cssRules) {
          if (!(rule instanceof CSSStyleRule)) continue;
          const names = [...rule.style].filter((name) => name.startsWith("--"));
          if (names.length) found[rule.selectorText] = { count: names.length, scheme: rule.style.colorScheme };
        }
      }
      return found;
    });
    equal(rules[":root, [data-look]"], { count: 143, scheme: "dark" }, "dark rule");
    equal(rules['[data-theme="light"]'], { count: 29, scheme: "light" }, "light rule");

    const tokens = (names) =>
      page.evaluate((list) => {
        const computed = getComputedStyle(document.documentElement);
        return list.map((name) => computed.getPropertyValue(name).trim());
      }, names);
    const names = ["--graph-bg", "--gray-9", "--bg-raised", "--accent-ink", "--vignette", "--tip-bg", "--radius", "--type-memory"];
    // The built-in dark theme sets its grays inline, in six-digit form.
    equal(await tokens(names), ["", "#f2f2f0", "#111111", "#111", "#0000008c", "#1f1f1f", "calc(6px * 1)", "#7aa7ff"], "dark values");
    await page.evaluate(() => window.__plasketonHost.__emit("tray-theme", { base: "light", vars: { "gray-1": "#fafafa" } }));
    equal(await tokens(names), ["#fff", "#161616", "#fafafa", "#fff", "transparent", "#1c1c1b", "calc(6px * 1)", "#2f62d0"], "light values");
  }),
);
