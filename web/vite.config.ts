import { sveltekit } from "@sveltejs/kit/vite";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [sveltekit()],
  // The desktop web view is Qt WebEngine 6.4, that is Chromium 102.
  build: { target: "chrome102", cssTarget: "chrome102" },
  esbuild: { target: "chrome102" },
  test: {
    include: ["tests/unit/**/*.test.ts"],
    environment: "node",
    // Cases that import a screen's modules on first use wait for the transform; a busy machine makes that slow.
    testTimeout: 30_000,
  },
});
