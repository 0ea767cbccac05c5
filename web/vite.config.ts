/// <reference types="vitest/config" />
import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

const root = import.meta.dirname;

export default defineConfig({
  plugins: [react()],
  // Pages are served from the host's own origin under any path: keep asset URLs relative.
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Fonts and every other asset stay separate files; nothing is inlined as data: URLs.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: true },
    rollupOptions: {
      input: {
        quick: resolve(root, "quick.html"),
        pill: resolve(root, "pill.html"),
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
