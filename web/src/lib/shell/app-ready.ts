import { device } from "$lib/commands/api";

/** Tells the start page's splash to leave and asks the shell to close the native splash and show the window. */
export function announceAppReady(): void {
  try {
    window.dispatchEvent(new Event("tv:app-ready"));
  } catch {
    // The splash leaves on its own after six seconds.
  }
  device.closeSplashscreen().catch(() => {});
}
