// Program events arrive as server-sent events, one `event:` name per program event, with a JSON payload.
// All listeners share one connection; it opens with the first listener and closes with the last.

export type EventHandler<T = unknown> = (payload: T) => void;

let source: EventSource | null = null;
const listeners = new Map<
  string,
  Map<EventHandler<never>, (e: MessageEvent) => void>
>();

function payloadOf(data: string): unknown {
  try {
    return JSON.parse(data);
  } catch {
    return data;
  }
}

function connection(): EventSource {
  if (!source) source = new EventSource("/ipc/events");
  return source;
}

/** Subscribes to a program event; the returned function ends the subscription. */
export function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
): () => void {
  const es = connection();
  const wrapped = (e: MessageEvent) => handler(payloadOf(e.data) as T);
  let forEvent = listeners.get(event);
  if (!forEvent) {
    forEvent = new Map();
    listeners.set(event, forEvent);
  }
  const previous = forEvent.get(handler);
  if (previous) es.removeEventListener(event, previous as EventListener);
  forEvent.set(handler, wrapped);
  es.addEventListener(event, wrapped as EventListener);

  let active = true;
  return () => {
    if (!active) return;
    active = false;
    const current = listeners.get(event);
    if (!current || current.get(handler) !== wrapped) return;
    current.delete(handler);
    if (current.size === 0) listeners.delete(event);
    source?.removeEventListener(event, wrapped as EventListener);
    if (listeners.size === 0 && source) {
      source.close();
      source = null;
    }
  };
}
