// The render helpers shared by the component tests.
import { render } from "svelte/server";
import { createRawSnippet } from "svelte";

export const text = (s: string) =>
  createRawSnippet(() => ({ render: () => `<span>${s}</span>` }));
export const html = (c: unknown, props: Record<string, unknown>) =>
  render(c as never, { props } as never).body;
// The visible text of rendered markup, without comments and tags.
export const visible = (markup: string) =>
  markup
    .replace(/<!--.*?-->/g, "")
    .replace(/<[^>]+>/g, " ")
    .replace(/\s+/g, " ")
    .trim();
