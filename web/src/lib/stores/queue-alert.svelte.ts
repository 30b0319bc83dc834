// The overdue-queue banner: queue orders waiting longer than the setting allows.

import type { PosSettings, QueueOrder } from "$lib/commands/types";
import { playQueueAlarm } from "$lib/sounds";
import { showToast } from "./toasts.svelte";

export const queueAlertStore = $state<{
  visible: boolean;
  count: number;
  msg: string;
}>({
  visible: false,
  count: 0,
  msg: "",
});

// Queue orders already announced, by local id; an order that leaves the waiting state is forgotten.
const announced = new Set<number>();

type AlertSettings = Pick<
  PosSettings,
  "notify_enabled" | "notify_minutes" | "notify_sound"
>;

export function checkQueueAlerts(
  queue: readonly QueueOrder[],
  settings: AlertSettings | null | undefined,
  now: number = Date.now(),
): void {
  if (!settings || !settings.notify_enabled) {
    queueAlertStore.visible = false;
    return;
  }
  const minutes = settings.notify_minutes;
  const threshold = Math.max(1, minutes) * 60;
  const waiting = new Set<number>();
  let fresh = false;
  let overdue = 0;
  for (const order of queue) {
    if (order.queue_status !== "beklemede") continue;
    waiting.add(order.order_local_id);
    const created = new Date(order.created_at).getTime();
    const waited = Number.isNaN(created)
      ? 0
      : Math.max(0, Math.floor((now - created) / 1000));
    if (waited < threshold) continue;
    overdue++;
    if (!announced.has(order.order_local_id)) {
      announced.add(order.order_local_id);
      fresh = true;
      showToast(
        "err",
        `Sıra #${order.queue_no} ${minutes} dk'dır bekliyor — ${order.customer_name || "İsimsiz"}`,
      );
    }
  }
  for (const id of [...announced]) if (!waiting.has(id)) announced.delete(id);
  if (fresh && settings.notify_sound) playQueueAlarm();

  if (overdue > 0) {
    queueAlertStore.count = overdue;
    queueAlertStore.msg =
      overdue === 1
        ? `1 sipariş ${minutes} dakikadır bekliyor.`
        : `${overdue} sipariş ${minutes} dakikadan uzun süredir bekliyor.`;
    // A dismissed banner comes back only for a newly overdue order.
    if (fresh) queueAlertStore.visible = true;
  } else {
    queueAlertStore.visible = false;
    queueAlertStore.count = 0;
  }
}

export function dismissQueueAlert(): void {
  queueAlertStore.visible = false;
}
