import { describe, expect, it } from "vitest";
import Skeleton from "$lib/components/Skeleton.svelte";
import { html } from "./fixtures";

describe("components as rendered", () => {
  it("a skeleton draws the number of lines asked, the last one shorter", () => {
    const out = html(Skeleton, { lines: 3 });
    expect(out.match(/class="bone line/g)).toHaveLength(3);
    expect(out).toContain("width: 60%");
  });
});
