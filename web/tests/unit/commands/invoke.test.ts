import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "$lib/commands/invoke";

type Answer = { status?: number; body: string };

function answering(answer: Answer) {
  const fetchMock = vi.fn(
    async (_url: string, _init?: RequestInit) =>
      new Response(answer.body, {
        status: answer.status ?? 200,
        headers: { "Content-Type": "application/json" },
      }),
  );
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

afterEach(() => vi.unstubAllGlobals());

describe("invoke", () => {
  it("posts the arguments as JSON to the command path", async () => {
    const fetchMock = answering({ body: '{"ok":true}' });
    await invoke("pos_day_open", { openingFloat: 150, zNo: null });
    expect(fetchMock).toHaveBeenCalledOnce();
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("/ipc/invoke/pos_day_open");
    expect(init?.method).toBe("POST");
    expect(JSON.parse(String(init?.body))).toEqual({
      openingFloat: 150,
      zNo: null,
    });
  });

  it("sends an empty object when there are no arguments", async () => {
    const fetchMock = answering({ body: '{"ok":null}' });
    await invoke("updater_active");
    expect(JSON.parse(String(fetchMock.mock.calls[0][1]?.body))).toEqual({});
  });

  it("keeps a name with path characters inside one path segment", async () => {
    const fetchMock = answering({ body: '{"ok":1}' });
    await invoke("../shell/x");
    expect(fetchMock.mock.calls[0][0]).toBe("/ipc/invoke/..%2Fshell%2Fx");
  });

  it.each([
    ["true", '{"ok":true}', true],
    ["false", '{"ok":false}', false],
    ["null", '{"ok":null}', null],
    ["a record", '{"ok":{"id":7,"name":"Masa 1"}}', { id: 7, name: "Masa 1" }],
    ["a list", '{"ok":[1,2]}', [1, 2]],
  ])("resolves with the ok value: %s", async (_name, body, value) => {
    answering({ body });
    await expect(invoke("x")).resolves.toEqual(value);
  });

  it.each([
    [
      "the err text",
      '{"err":"POS_ERR:DAY_CLOSED:Gün açık değil"}',
      "POS_ERR:DAY_CLOSED:Gün açık değil",
    ],
    ["an empty err text", '{"err":""}', ""],
    [
      "an err object by its message",
      '{"err":{"message":"yazıcı yok"}}',
      "yazıcı yok",
    ],
    ["an err that is neither as text", '{"err":42}', "42"],
    ["an answer with neither key", '{"value":1}', "ipc: malformed answer"],
    ["a body that is not JSON", "not json", "ipc: malformed answer"],
  ])("rejects with %s", async (_name, body, text) => {
    answering({ body });
    await expect(invoke("x")).rejects.toBe(text);
  });

  it("rejects a refused request with its status, without reading the body", async () => {
    answering({ status: 401, body: "" });
    await expect(invoke("x")).rejects.toBe("ipc: HTTP 401");
  });

  it("rejects when the program cannot be reached", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => {
        throw new TypeError("Failed to fetch");
      }),
    );
    await expect(invoke("x")).rejects.toBe("ipc: Failed to fetch");
  });
});

class FakeEventSource {
  static all: FakeEventSource[] = [];
  closed = false;
  private handlers = new Map<string, Set<(e: MessageEvent) => void>>();
  constructor(public url: string) {
    FakeEventSource.all.push(this);
  }
  addEventListener(name: string, fn: (e: MessageEvent) => void) {
    if (!this.handlers.has(name)) this.handlers.set(name, new Set());
    this.handlers.get(name)!.add(fn);
  }
  removeEventListener(name: string, fn: (e: MessageEvent) => void) {
    this.handlers.get(name)?.delete(fn);
  }
  close() {
    this.closed = true;
  }
  fire(name: string, data: string) {
    for (const fn of this.handlers.get(name) ?? [])
      fn(new MessageEvent(name, { data }));
  }
  count(name: string) {
    return this.handlers.get(name)?.size ?? 0;
  }
}

describe("listen", () => {
  let listen: typeof import("$lib/commands/events").listen;

  beforeEach(async () => {
    FakeEventSource.all = [];
    vi.stubGlobal("EventSource", FakeEventSource);
    vi.resetModules();
    ({ listen } = await import("$lib/commands/events"));
  });

  it("shares one stream and hands each listener the parsed payload of its event", () => {
    const status: unknown[] = [];
    const failed: unknown[] = [];
    listen("agent:status-changed", (p) => status.push(p));
    listen("job-failed", (p) => failed.push(p));
    expect(FakeEventSource.all).toHaveLength(1);
    const es = FakeEventSource.all[0];
    expect(es.url).toBe("/ipc/events");

    es.fire("agent:status-changed", '{"status":"paused"}');
    es.fire("job-failed", '"kağıt bitti"');
    es.fire("other", "{}");
    expect(status).toEqual([{ status: "paused" }]);
    expect(failed).toEqual(["kağıt bitti"]);
  });

  it("passes a payload that is not JSON as its text", () => {
    const seen: unknown[] = [];
    listen("x", (p) => seen.push(p));
    FakeEventSource.all[0].fire("x", "plain");
    expect(seen).toEqual(["plain"]);
  });

  it("closes the stream with the last subscription and opens a new one after", () => {
    const a = listen("x", () => {});
    const b = listen("y", () => {});
    const es = FakeEventSource.all[0];
    a();
    a(); // twice is harmless
    expect(es.closed).toBe(false);
    expect(es.count("x")).toBe(0);
    b();
    expect(es.closed).toBe(true);

    listen("x", () => {});
    expect(FakeEventSource.all).toHaveLength(2);
    expect(FakeEventSource.all[1].closed).toBe(false);
  });

  it("delivers once to a handler subscribed twice, and its first unsubscribe does not end the second", () => {
    let calls = 0;
    const handler = () => calls++;
    const first = listen("x", handler);
    listen("x", handler);
    const es = FakeEventSource.all[0];
    es.fire("x", "1");
    expect(calls).toBe(1);
    first();
    es.fire("x", "2");
    expect(calls).toBe(2);
    expect(es.closed).toBe(false);
  });
});
