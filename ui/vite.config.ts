import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The page is served by the window from its embedded asset table, keyed by
// URL path: the entry must stay /index.html and the assets /assets/<name>.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    target: "es2022",
    // Inlined assets would become data: URLs, which the page's
    // content-security policy only allows for images.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    // The suite also runs while native builds load the machine.
    testTimeout: 30000,
  },
});
