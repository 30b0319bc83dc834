import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

beforeEach(() => vi.resetModules());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("overdue queue", () => {
  const settings = {
    notify_enabled: true,
    notify_minutes: 5,
    notify_sound: false,
  };
  const order = (
    order_local_id: number,
    minutesAgo: number,
    queue_status = "beklemede",
  ) => ({
    order_local_id,
    queue_no: order_local_id + 100,
    queue_status,
    created_at: new Date(
      Date.parse("2024-05-10T12:00:00Z") - minutesAgo * 60_000,
    ).toISOString(),
    customer_name: order_local_id === 1 ? "Ali" : null,
  });
  const now = Date.parse("2024-05-10T12:00:00Z");

  it("announces an order at exactly the threshold once, and again after it waits anew", async () => {
    const q = await import("$lib/stores/queue-alert.svelte");
    const { toasts } = await import("$lib/stores/toasts.svelte");
    q.checkQueueAlerts([order(1, 5), order(2, 4)], settings, now);
    expect(toasts.map((t) => t.msg)).toEqual([
      "Sıra #101 5 dk'dır bekliyor — Ali",
    ]);
    expect({ ...q.queueAlertStore }).toEqual({
      visible: true,
      count: 1,
      msg: "1 sipariş 5 dakikadır bekliyor.",
    });

    q.dismissQueueAlert();
    q.checkQueueAlerts([order(1, 6), order(2, 4)], settings, now);
    expect(toasts).toHaveLength(1);
    expect(q.queueAlertStore.visible).toBe(false);

    q.checkQueueAlerts([order(1, 7, "hazir"), order(2, 5)], settings, now);
    expect(toasts.map((t) => t.msg)).toContain(
      "Sıra #102 5 dk'dır bekliyor — İsimsiz",
    );
    expect(q.queueAlertStore.visible).toBe(true);

    q.checkQueueAlerts([order(1, 8), order(2, 6)], settings, now);
    expect(toasts.filter((t) => t.msg.startsWith("Sıra #101"))).toHaveLength(1); // re-armed, not added
    expect(q.queueAlertStore.msg).toBe(
      "2 sipariş 5 dakikadan uzun süredir bekliyor.",
    );
  });

  it("hides the banner without settings or with notices off", async () => {
    const q = await import("$lib/stores/queue-alert.svelte");
    q.checkQueueAlerts([order(1, 9)], settings, now);
    q.checkQueueAlerts(
      [order(1, 9)],
      { ...settings, notify_enabled: false },
      now,
    );
    expect(q.queueAlertStore.visible).toBe(false);
    q.checkQueueAlerts([], settings, now);
    expect(q.queueAlertStore.count).toBe(0);
  });
});
