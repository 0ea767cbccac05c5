// The page build's scripts: which files it ships and which of them each page loads.
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { equal, test } from "./harness.mjs";
import { standInBridge } from "./bridge.mjs";

const scriptName = /^(.+)-[A-Za-z0-9_-]{8}\.js$/;

// The build's scripts by name, without their content hashes.
function scripts(dist) {
  return readdirSync(join(dist, "assets"))
    .filter((file) => file.endsWith(".js"))
    .map((file) => scriptName.exec(file)?.[1] ?? file)
    .sort();
}

test("build", "five scripts: the two pages, the shared chunk, the icon and the webview calls", ({ server }) => {
  equal(scripts(server.dist), ["notebook-pen", "pill", "quick", "tokens", "webview"], "scripts");
});

for (const [page, loads] of [
  ["pill", ["notebook-pen", "pill", "tokens", "webview"]],
  ["quick", ["quick", "tokens", "webview"]],
]) {
  test("build", `${page}.html in the host loads its own scripts, the shared chunk and the webview calls, nothing else`, async ({ browser, server }) => {
    const context = await browser.newContext();
    try {
      const tab = await context.newPage();
      const requested = [];
      tab.on("request", (request) => {
        const file = new URL(request.url()).pathname.split("/").pop();
        if (file.endsWith(".js")) requested.push(scriptName.exec(file)?.[1] ?? file);
      });
      await tab.addInitScript(standInBridge, { replies: {} });
      await tab.goto(`${server.origin}/${page}.html`);
      await tab.waitForSelector(page === "pill" ? ".pill" : ".cm-editor");
      equal([...new Set(requested)].sort(), loads, `scripts ${page}.html loaded`);
    } finally {
      await context.close();
    }
  });
}
