/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// The page is served from the binary's embedded assets, so the output must stay
// small and predictable: one page, one script, one style sheet, and the charting
// library as a chunk of its own that is fetched only when a chart is first shown.
export default defineConfig({
  base: "/",
  oxc: { jsx: { runtime: "automatic" } },
  build: {
    outDir: process.env.MURVANTO_FRONTEND_DIST ?? "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    sourcemap: false,
    modulePreload: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 1200,
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // No test may race the clock: the runner's own limits only end a test
    // that hangs, far beyond what any load makes a test take.
    testTimeout: 600_000,
    hookTimeout: 600_000,
  },
});
