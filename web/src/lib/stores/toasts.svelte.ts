// Short notices at the top right: at most five, the same notice twice is one notice with its timer restarted.

export interface Toast {
  id: number;
  type: "ok" | "err";
  msg: string;
  sticky: boolean;
}

export interface ToastOptions {
  sticky?: boolean;
  durationMs?: number;
}

const LIMIT = 5;

export const toasts = $state<Toast[]>([]);
const timers = new Map<number, ReturnType<typeof setTimeout>>();
let nextId = 1;

function arm(toast: Toast, durationMs: number | undefined): void {
  clearTimeout(timers.get(toast.id));
  timers.delete(toast.id);
  if (toast.sticky) return;
  const ms = durationMs ?? (toast.type === "err" ? 10_000 : 4_000);
  const id = toast.id;
  timers.set(
    id,
    setTimeout(() => dismissToast(id), ms),
  );
}

export function showToast(
  type: Toast["type"],
  msg: string,
  options: ToastOptions = {},
): number {
  const sticky = options.sticky ?? false;
  const shown = toasts.find((t) => t.type === type && t.msg === msg);
  if (shown) {
    shown.sticky = sticky;
    arm(shown, options.durationMs);
    return shown.id;
  }
  const toast: Toast = { id: nextId++, type, msg, sticky };
  toasts.push(toast);
  arm(toast, options.durationMs);
  if (toasts.length > LIMIT) {
    const oldest = toasts.find((t) => !t.sticky) ?? toasts[0];
    dismissToast(oldest.id);
  }
  return toast.id;
}

export function dismissToast(id: number): void {
  clearTimeout(timers.get(id));
  timers.delete(id);
  const at = toasts.findIndex((t) => t.id === id);
  if (at >= 0) toasts.splice(at, 1);
}
