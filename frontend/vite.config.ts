import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import solid from "vite-plugin-solid";
import tailwindcss from "@tailwindcss/vite";

const fonts = fileURLToPath(new URL("./node_modules/@expo-google-fonts/montserrat", import.meta.url));

export default defineConfig({
  // Relative addresses: the window serves the page from its own scheme and
  // the screen tests from a plain static server.
  base: "./",
  plugins: [solid(), tailwindcss()],
  resolve: {
    // The font faces are taken from the font package at build time, so the
    // repository holds no font binaries.
    alias: { "@montserrat": fonts },
  },
  build: {
    target: "es2022",
    // Fonts and images stay separate files of the page, never inlined.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    rolldownOptions: {
      checks: { bundlerTimings: false },
      output: { entryFileNames: "assets/index.js", chunkFileNames: "assets/[name].js", assetFileNames: "assets/[name][extname]" },
    },
  },
  test: {
    include: ["tests/unit/**/*.test.ts"],
    environment: "node",
    reporters: ["default", "./tests/unit/summary-reporter.ts"],
  },
});
