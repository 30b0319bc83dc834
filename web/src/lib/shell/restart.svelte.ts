// A tab whose program stopped or started again: the program gives every start a new address and session, so the
// old tab's calls are refused (401) or find nobody listening. Nothing it can do brings it back; it says so.

export const RESTART_TITLE = "Program yeniden başlatıldı";
export const RESTART_TEXT =
  "Program yeniden başlatıldı ya da kapandı; bu sekme eski adresine bağlı kaldığı için artık çalışmaz. Programın yeni adresini açın: masaüstü penceresi onu kendisi açar, tarayıcıda program başlarken verdiği yeni adresi kullanın. Satış verileriniz cihazda güvende.";

export const programStore = $state({ gone: false });

/** The session of this tab ended with its program: a refusal of the session (401) or no program at all. */
export function markProgramGone(): void {
  programStore.gone = true;
}

/** Asks the program whether this tab still reaches it; a refusal of the session or no answer marks it gone. */
export async function probeProgram(
  fetcher: typeof fetch = fetch,
): Promise<boolean> {
  try {
    const r = await fetcher("/ipc/invoke/has_config", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: "{}",
      credentials: "same-origin",
      cache: "no-store",
    });
    if (r.status === 401) markProgramGone();
  } catch {
    markProgramGone();
  }
  return programStore.gone;
}
