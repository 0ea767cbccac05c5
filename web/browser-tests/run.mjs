// Browser tests of the built pages: Debian's chromium driven by playwright-core, the pages served
// from web/dist by a local static server with the host's headers.
import { existsSync, readdirSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { reportSetupFailure, runAll } from "./harness.mjs";
import { serve } from "./server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "..");
// PLASKETON_WEB_DIST points at another build of the pages (web/dist by default).
const dist = resolve(process.env.PLASKETON_WEB_DIST ?? resolve(web, "dist"));
const executablePath = process.env.PLASKETON_CHROMIUM ?? "/usr/bin/chromium";

if (!existsSync(resolve(dist, "pill.html"))) {
  reportSetupFailure(new Error(`${dist} has no pill.html; run \`npm run build\` first`));
  process.exit(1);
}

// Every *.test.mjs file beside this one registers its cases.
for (const name of readdirSync(here).filter((n) => n.endsWith(".test.mjs")).sort()) {
  await import(pathToFileURL(resolve(here, name)).href);
}

const server = await serve(dist);
let browser;
try {
  // playwright-core starts the browser with a fresh temporary --user-data-dir of its own.
  browser = await chromium.launch({
    executablePath,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
} catch (error) {
  reportSetupFailure(error);
  await server.close();
  process.exit(1);
}

let failed = 1;
try {
  failed = await runAll({ browser, server });
} finally {
  await browser.close();
  await server.close();
}
process.exit(failed === 0 ? 0 : 1);
