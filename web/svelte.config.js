import adapter from "@sveltejs/adapter-static";
import { vitePreprocess } from "@sveltejs/vite-plugin-svelte";

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // A single-page app: the program serves index.html for every route, so nothing is rendered on a server.
    adapter: adapter({
      pages: "build",
      assets: "build",
      fallback: "index.html",
      precompress: false,
      strict: true,
    }),
    // Deep links such as /pos/masalar are reloaded from the fallback page, which needs absolute asset paths.
    paths: { relative: false },
  },
};

export default config;
