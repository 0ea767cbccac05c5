/// <reference types="vitest/config" />
import { resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

const root = import.meta.dirname;

// Shared by both pages: the page foundation and theme engine with the libraries every page uses,
// and the bundler's own runtime helpers (see foldRuntimeIntoShared).
const sharedModules = [
  /\/src\/shared\/(?!webview\.ts$)/,
  /\/node_modules\/(react|react-dom|scheduler|zustand)\//,
  /\/node_modules\/lucide-react\/dist\/esm\/(?!icons\/)/,
  /vite\/(modulepreload-polyfill|preload-helper)/,
  /^\0rolldown\//,
];

const chunkGroups = [
  { name: "tokens", test: (id: string) => sharedModules.some((p) => p.test(id)), priority: 3 },
  // Loaded on demand by the theme engine, inside the host only.
  { name: "webview", test: /\/src\/shared\/webview\.ts$/, priority: 2 },
  { name: "notebook-pen", test: /\/lucide-react\/dist\/esm\/icons\/notebook-pen\.mjs$/, priority: 1 },
];

const sharedChunk = "tokens";
const runtimeChunk = "rolldown-runtime";

// The bundler keeps its runtime helpers (the CommonJS interop that every page importing React
// needs) out of the chunk groups and emits them as a chunk of their own. Fold that chunk into the
// shared chunk, which every page loads first anyway: its code runs there in a closure, the shared
// chunk exports the helpers, and the pages import them from it.
export function foldRuntimeIntoShared(): Plugin {
  return {
    name: "plasketon:fold-runtime-into-shared",
    enforce: "post",
    generateBundle(_options, bundle) {
      const chunks = Object.values(bundle).filter((file) => file.type === "chunk");
      const runtime = chunks.find((chunk) => chunk.name === runtimeChunk);
      if (!runtime) return;
      const shared = chunks.find((chunk) => chunk.name === sharedChunk && chunk.isEntry === false);
      if (!shared) this.error(`no "${sharedChunk}" chunk to fold the runtime helpers into`);
      const file = (fileName: string) => fileName.slice(fileName.lastIndexOf("/") + 1);
      const runtimeFile = file(runtime.fileName);

      const exported = /export\s*\{([^}]*)\};?\s*$/.exec(runtime.code);
      if (!exported) this.error(`${runtime.fileName} has no export list at its end`);
      const body = runtime.code.slice(0, exported.index);
      const pairs = exported[1].split(",").map((item) => {
        const [local, name = local] = item.trim().split(/\s+as\s+/);
        return { local, name };
      });
      const helper = (name: string) => `$runtime_${name}`;
      const prelude =
        `const{${pairs.map(({ name }) => `${name}:${helper(name)}`).join(",")}}=(()=>{${body}` +
        `return{${pairs.map(({ local, name }) => `${name}:${local}`).join(",")}}})();`;

      const escaped = runtimeFile.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
      const importOf = new RegExp(`import\\s*\\{([^}]*)\\}\\s*from\\s*["']\\./${escaped}["'];?`);
      const bindings = (list: string) =>
        list.split(",").map((item) => {
          const [name, local = name] = item.trim().split(/\s+as\s+/);
          return { name, local };
        });

      for (const chunk of chunks) {
        if (chunk === runtime) continue;
        const found = importOf.exec(chunk.code);
        if (chunk === shared) {
          const locals = found
            ? bindings(found[1]).map(({ name, local }) => `${local}=${helper(name)}`)
            : [];
          const rest = found ? chunk.code.replace(importOf, "") : chunk.code;
          chunk.code =
            prelude + (locals.length > 0 ? `const ${locals.join(",")};` : "") + rest +
            `export{${pairs.map(({ name }) => helper(name)).join(",")}};`;
        } else if (found) {
          const list = bindings(found[1]).map(({ name, local }) => `${helper(name)} as ${local}`).join(",");
          chunk.code = chunk.code.replace(importOf, `import{${list}}from"./${file(shared.fileName)}";`);
        }
        if (chunk.code.includes(runtimeFile)) this.error(`${chunk.fileName} still refers to ${runtimeFile}`);
        chunk.imports = chunk.imports.filter((name) => name !== runtime.fileName);
      }
      for (const asset of Object.values(bundle)) {
        if (asset.type !== "asset" || !asset.fileName.endsWith(".html")) continue;
        const html = String(asset.source).replace(new RegExp(`[ \\t]*<link rel="modulepreload"[^>]*/${escaped}">\\n?`), "");
        if (html.includes(runtimeFile)) this.error(`${asset.fileName} still refers to ${runtimeFile}`);
        asset.source = html;
      }
      delete bundle[runtime.fileName];
    },
  };
}

export default defineConfig({
  plugins: [react(), foldRuntimeIntoShared()],
  // Pages are served from the host's own origin under any path: keep asset URLs relative.
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The pages run in WebKitGTK 2.50 (and Debian's chromium in tests): no fallbacks for older
    // engines, such as the stand-in properties for light-dark().
    cssTarget: ["safari18", "chrome123"],
    // Fonts and every other asset stay separate files; nothing is inlined as data: URLs.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: true },
    // Served from the program's memory, never over a network: a large page chunk is fine.
    chunkSizeWarningLimit: 2048,
    rolldownOptions: {
      input: {
        quick: resolve(root, "quick.html"),
        pill: resolve(root, "pill.html"),
      },
      output: {
        codeSplitting: {
          groups: chunkGroups,
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // A test of real editing takes a second or two here and several on a busy machine, where the
    // default limit of 5 s was missed; a test that hangs still ends.
    testTimeout: 30_000,
  },
});
