// The program serves the built files itself; every page is rendered in the web view.
export const ssr = false;
export const prerender = false;
