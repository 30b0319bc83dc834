import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  DENIED,
  EXPIRED,
  Pairing,
  type LoginPoll,
  type LoginStart,
} from "../../../src/lib/onboarding/pairing.svelte";

describe("pairing", () => {
  const start: LoginStart = {
    userCode: "ABCD-1234",
    verificationUri: "https://bulut.example/cihaz",
    verificationUriComplete: "https://bulut.example/cihaz?kod=ABCD-1234",
    expiresIn: 30,
    interval: 1,
  };
  let answers: (() => Promise<LoginPoll>)[];
  let polls: number[];
  let done: (string | null)[];
  let cancels: number;

  function pairing(s: LoginStart = start) {
    return new Pairing(
      {
        start: async () => s,
        poll: () => {
          polls.push(Date.now());
          const next = answers.shift();
          return next ? next() : Promise.resolve({ status: "pending" });
        },
        cancel: async () => {
          cancels += 1;
        },
      },
      "https://bulut.tavolin.example",
      (t) => done.push(t),
    );
  }
  const fail = () => Promise.reject(new Error("ağ hatası"));
  const answer = (status: string, target?: string) => () =>
    Promise.resolve({ status, target });

  beforeEach(() => {
    vi.useFakeTimers({ now: 0 });
    answers = [];
    polls = [];
    done = [];
    cancels = 0;
  });
  afterEach(() => vi.useRealTimers());

  it("polls no faster than every 2 seconds and finishes 300 ms after approval", async () => {
    answers = [answer("pending"), answer("done", "kitchen")];
    const p = pairing();
    await p.start("  ");
    expect(p.state).toBe("waiting");
    await vi.advanceTimersByTimeAsync(4000);
    expect(polls).toEqual([2000, 4000]);
    expect(p.state).toBe("done");
    expect(p.success).toBe(
      "Bağlandı: kitchen. Cihaz anahtarı güvenli olarak kaydedildi.",
    );
    expect(done).toEqual([]);
    await vi.advanceTimersByTimeAsync(300);
    expect(done).toEqual(["kitchen"]);
  });

  it("shows a poll failure only from the third in a row, and an answer clears it", async () => {
    answers = [fail, fail, fail, answer("pending")];
    const p = pairing();
    await p.start("");
    await vi.advanceTimersByTimeAsync(4000);
    expect(p.failures).toBe(2);
    expect(p.error).toBe("");
    await vi.advanceTimersByTimeAsync(2000);
    expect(p.error).not.toBe("");
    await vi.advanceTimersByTimeAsync(2000);
    expect(p.error).toBe("");
    expect(p.failures).toBe(0);
    expect(p.state).toBe("waiting");
  });

  it.each([
    ["denied", DENIED],
    ["expired", EXPIRED],
  ])("returns to idle on %s", async (status, text) => {
    answers = [answer(status)];
    const p = pairing();
    await p.start("");
    await vi.advanceTimersByTimeAsync(2000);
    expect([p.state, p.error]).toEqual(["idle", text]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(polls).toHaveLength(1);
  });

  it("expires when the countdown reaches 0 and stops polling", async () => {
    const p = pairing({ ...start, expiresIn: 3, interval: 5 });
    await p.start("");
    await vi.advanceTimersByTimeAsync(3000);
    expect([p.state, p.error]).toEqual(["idle", EXPIRED]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(polls).toEqual([]);
  });

  it("cancel stops the timers, tells the program and shows no error", async () => {
    const p = pairing();
    await p.start("");
    p.cancel();
    expect([p.state, p.error, cancels]).toEqual(["idle", "", 1]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(polls).toEqual([]);
  });
});
