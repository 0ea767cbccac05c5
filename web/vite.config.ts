/// <reference types="vitest/config" />
import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

const root = import.meta.dirname;

// Shared by both pages: the page foundation and theme engine with the libraries every page uses,
// and the bundler's own runtime helpers.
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

export default defineConfig({
  plugins: [react()],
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
  },
});
