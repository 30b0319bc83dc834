// The confirm dialog's action button: a delete's danger unless the host names another tone.

import { describe, expect, it } from "vitest";
import { render } from "svelte/server";
import { createRawSnippet } from "svelte";
import ConfirmDialog from "$lib/components/ConfirmDialog.svelte";

const body = createRawSnippet(() => ({ render: () => "<p>Soru</p>" }));

function actionClass(props: Record<string, unknown>): string | undefined {
  const html = render(
    ConfirmDialog as never,
    {
      props: {
        title: "Emin misiniz?",
        onconfirm: () => {},
        oncancel: () => {},
        children: body,
        ...props,
      },
    } as never,
  ).body;
  return (
    html.match(/<button[^>]*type="submit"[^>]*class="([^"]*)"/)?.[1] ??
    html.match(/<button[^>]*class="([^"]*)"[^>]*type="submit"/)?.[1]
  );
}

describe("the confirm dialog", () => {
  it.each([
    [{}, "danger"],
    [{ variant: "success" }, "success"],
  ])("%j confirms in %s", (props, tone) => {
    expect(actionClass(props)).toMatch(new RegExp(`\\b${tone}\\b`));
  });
});
