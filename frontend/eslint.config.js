// The page's lint: JavaScript's and TypeScript's recommended rules, Solid's
// (reactivity lost by destructuring props, wrong JSX attributes ...), and
// none about layout, which Prettier owns.
import js from "@eslint/js";
import solid from "eslint-plugin-solid/configs/typescript";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    rules: {
      // `any` stands only where JSON or a test's stand-in comes in untyped,
      // and is read into a type right there (json-shape.ts).
      "@typescript-eslint/no-explicit-any": "off",
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ...solid,
    languageOptions: { globals: globals.browser },
  },
  {
    // The screen tests and the build's configuration run under Node; the
    // screen tests also hand scripts to the browser.
    files: ["tests/**/*.{ts,js,mjs}", "*.{ts,js}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
