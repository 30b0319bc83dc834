// Periodic reads of the root layout: each runs only while the document is visible, and all of them run once at
// once when it becomes visible again.

export interface Poll {
  run: () => void;
  periodMs: number;
}

export function startPolls(polls: readonly Poll[]): () => void {
  let timers: ReturnType<typeof setInterval>[] = [];
  const start = () => {
    if (timers.length > 0) return;
    timers = polls.map((p) => setInterval(p.run, p.periodMs));
  };
  const stop = () => {
    timers.forEach(clearInterval);
    timers = [];
  };
  const onVisibility = () => {
    if (document.visibilityState === "hidden") stop();
    else {
      polls.forEach((p) => p.run());
      start();
    }
  };
  document.addEventListener("visibilitychange", onVisibility);
  if (document.visibilityState !== "hidden") start();
  return () => {
    stop();
    document.removeEventListener("visibilitychange", onVisibility);
  };
}
