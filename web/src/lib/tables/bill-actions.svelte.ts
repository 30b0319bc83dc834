// The bill-level actions of the table bill screen: details, transfer, merge with its undo, the interim payment,
// the write-off and the payment-type fix of a closed bill. They act on the screen's bill and share its busy flags,
// so the screen's poll waits while any of them runs.

import type { Staff } from "$lib/commands/types";
import {
  friendlyError,
  isCreditLimit,
  isPrintFailedSaved,
} from "$lib/commands/errors";
import { createIdempotencyKey } from "$lib/idempotency";
import { mealCardProviders } from "$lib/labels";
import { formatMoney } from "$lib/money";
import {
  asksDuplicate,
  detailChanges,
  detailForm,
  interimAmount,
  mergeCandidates,
  partialSaveText,
  transferTargets,
  type DetailForm,
  type FixMethod,
  type InterimAccount,
  type InterimMethod,
} from "./actions";
import type { TableRow } from "./map";
import type { BillActionDeps, SessionPaymentStatus } from "./bill-action-deps";

type Flag = Parameters<BillActionDeps["screen"]["setBusy"]>[0];

export interface Merged {
  sessionId: number;
  tableNo: string;
}

const FIRST_PROVIDER = mealCardProviders[0][0];

export function createBillActions(deps: BillActionDeps) {
  const c = deps.commands;
  const screen = deps.screen;
  const s = screen.state;
  const payKey = createIdempotencyKey();

  const state = $state({
    detail: null as DetailForm | null,
    detailStaff: [] as Staff[],
    transferOpen: false,
    mergeOpen: false,
    mergeAsk: null as TableRow | null,
    merged: null as Merged | null,
    interimOpen: false,
    interim: {
      method: "nakit" as InterimMethod,
      /** null while the field is empty. */
      amount: null as number | null,
      // Kept between openings, as the operator's venue mostly takes one card.
      provider: FIRST_PROVIDER,
      slipNo: "",
      accountId: null as number | null,
      status: null as SessionPaymentStatus | null,
      accounts: [] as InterimAccount[],
      accountsFailed: false,
      duplicate: false,
      creditPin: null as string | null,
    },
    writeOffOpen: false,
    writeOff: { reason: "", pin: "" },
    fix: null as { method: FixMethod; provider: string } | null,
  });

  const busy = (flag: Flag) => s.busy[flag] === true;

  async function run(flag: Flag, body: () => Promise<void>): Promise<void> {
    if (busy(flag)) return;
    screen.setBusy(flag, true);
    try {
      await body();
    } finally {
      screen.setBusy(flag, false);
    }
  }

  const bill = () => s.bill;

  /** A new bill on the screen forgets what was done on the last one. */
  function reset(): void {
    state.detail = null;
    state.transferOpen = false;
    state.mergeOpen = false;
    state.mergeAsk = null;
    state.merged = null;
    state.interimOpen = false;
    state.writeOffOpen = false;
    state.fix = null;
    payKey.done();
  }

  // ---- Details -------------------------------------------------------------------------------------------------

  async function openDetail(): Promise<void> {
    const b = bill();
    if (!b) return;
    state.detail = detailForm(b);
    try {
      const list = await c.staffList({ includeInactive: false });
      state.detailStaff = Array.isArray(list) ? list : [];
    } catch {
      state.detailStaff = [];
    }
  }

  async function saveDetail(): Promise<void> {
    const form = state.detail;
    const b = bill();
    if (!form || !b || form.guests < 1) return;
    await run("detailSave", async () => {
      try {
        const changes = detailChanges(b, form);
        const sessionId = b.local_id;
        const failures: string[] = [];
        // In this order, each on the bill the last one answered.
        if (changes.note) {
          try {
            s.bill = await c.setSessionNote({ sessionId, ...changes.note });
          } catch (err) {
            failures.push(`not: ${friendlyError(err)}`);
          }
        }
        if (changes.guests !== undefined) {
          try {
            s.bill = await c.updateSessionGuests({
              sessionId,
              guestCount: changes.guests,
            });
          } catch (err) {
            failures.push(`kişi sayısı: ${friendlyError(err)}`);
          }
        }
        if (changes.waiter) {
          try {
            s.bill = await c.assignSessionWaiter({
              sessionId,
              ...changes.waiter,
            });
          } catch (err) {
            failures.push(`garson: ${friendlyError(err)}`);
          }
        }
        if (failures.length > 0) {
          deps.toast("err", partialSaveText(failures));
          return;
        }
        state.detail = null;
        deps.toast("ok", "Masa detayı güncellendi.");
      } catch (err) {
        deps.toast("err", `Güncellenemedi: ${friendlyError(err)}`);
      }
    });
  }

  // ---- Transfer and merge ----------------------------------------------------------------------------------

  const moving = () => busy("transfer");

  function openTransfer(): void {
    state.transferOpen = true;
    void screen.loadTables();
  }

  function openMerge(): void {
    state.mergeOpen = true;
    state.mergeAsk = null;
    void screen.loadTables();
  }

  const transferList = () =>
    transferTargets(s.tables, bill()?.table_id ?? null);
  const mergeList = () => mergeCandidates(s.tables, s.sessionId);

  async function transfer(table: TableRow): Promise<void> {
    const b = bill();
    if (!b || moving()) return;
    await run("transfer", async () => {
      try {
        const moved = await c.transferSession({
          sessionId: b.local_id,
          targetTableId: table.id,
        });
        s.bill = moved;
        state.transferOpen = false;
        deps.toast("ok", `Adisyon Masa ${moved.table_no}'a taşındı`);
      } catch (err) {
        deps.toast("err", `Taşınamadı: ${friendlyError(err)}`);
      }
    });
  }

  async function merge(): Promise<void> {
    const b = bill();
    const source = state.mergeAsk;
    if (!b || !source || source.open_session_id === null || moving()) return;
    const sourceId = source.open_session_id;
    await run("transfer", async () => {
      try {
        s.bill = await c.mergeSessions({
          sourceSessionId: sourceId,
          targetSessionId: b.local_id,
        });
        state.mergeAsk = null;
        state.mergeOpen = false;
        state.merged = { sessionId: sourceId, tableNo: source.table_no };
        deps.toast("ok", `Masa ${source.table_no} bu adisyona birleştirildi`);
      } catch (err) {
        deps.toast("err", `Birleştirilemedi: ${friendlyError(err)}`);
      }
    });
  }

  async function unmerge(): Promise<void> {
    const merged = state.merged;
    if (!merged) return;
    await run("unmerge", async () => {
      try {
        await c.unmergeSession({ mergedSessionId: merged.sessionId });
        await screen.reload().catch(() => {});
        state.merged = null;
        deps.toast("ok", `Masa ${merged.tableNo} birleştirmesi geri alındı`);
      } catch (err) {
        deps.toast("err", `Geri alınamadı: ${friendlyError(err)}`);
      }
    });
  }

  // ---- Interim payment -------------------------------------------------------------------------------------

  const p = state.interim;
  const paying = () => busy("partialPayment");

  async function openInterim(): Promise<void> {
    const b = bill();
    if (!b) return;
    p.amount = null;
    p.method = "nakit";
    p.slipNo = "";
    p.duplicate = false;
    p.creditPin = null;
    payKey.done();
    const [status, accounts] = await Promise.allSettled([
      c.sessionPaymentStatus({ sessionId: b.local_id }),
      c.arListAccounts(),
    ]);
    p.status = status.status === "fulfilled" ? (status.value ?? null) : null;
    p.accounts =
      accounts.status === "fulfilled" && Array.isArray(accounts.value)
        ? accounts.value
        : [];
    p.accountsFailed = accounts.status === "rejected";
    p.accountId = null;
    state.interimOpen = true;
  }

  // A changed payment is another payment: the warning and the kept id go.
  function changed(): void {
    p.duplicate = false;
    payKey.done();
  }

  function setMethod(m: InterimMethod): void {
    if (p.method === m) return;
    p.method = m;
    changed();
  }

  function setAmount(a: number | null): void {
    if (p.amount === a) return;
    p.amount = a;
    changed();
  }

  function setAccount(id: number | null): void {
    if (p.accountId === id) return;
    p.accountId = id;
    changed();
  }

  const fillRemaining = () => {
    if (p.status) setAmount(p.status.remaining);
  };

  // Paid in full: the bill is closed, so the screen leaves it.
  function closedByPayment(text: string, sticky = false): void {
    state.interimOpen = false;
    screen.billClosed();
    deps.toast(sticky ? "err" : "ok", text, { sticky });
    deps.leave();
  }

  async function afterPartial(
    status: SessionPaymentStatus,
    closedText: string,
    partText: string,
  ): Promise<void> {
    p.status = status;
    if (status.closed) {
      closedByPayment(closedText);
      return;
    }
    deps.toast("ok", `${partText} Kalan: ${formatMoney(status.remaining)}`);
    p.amount = null;
    await screen.reload().catch(() => {});
  }

  // The money is taken and the bill closed; only its slip failed. Saying it was not taken would invite a second charge.
  async function savedNotPrinted(sessionId: number, err: unknown) {
    try {
      p.status = await c.sessionPaymentStatus({ sessionId });
    } catch {
      // The map shows the bill's state anyway.
    }
    payKey.done();
    closedByPayment(friendlyError(err), true);
  }

  async function payAccount(
    sessionId: number,
    amount: number,
    accountId: number,
    approverPin: string | null,
  ): Promise<void> {
    try {
      const status = await c.addSessionPaymentAccount({
        sessionId,
        amount,
        accountId,
        note: null,
        approverPin,
      });
      await afterPartial(
        status,
        "Cari hesaba yazıldı — adisyon tamamen ödendi, kapatıldı.",
        "Cari hesaba yazıldı.",
      );
    } catch (err) {
      if (isPrintFailedSaved(err)) return savedNotPrinted(sessionId, err);
      if (approverPin === null && isCreditLimit(err)) {
        p.creditPin = "";
        return;
      }
      deps.toast("err", `Ara tahsilat alınamadı: ${friendlyError(err)}`);
    }
  }

  async function pay(): Promise<void> {
    const b = bill();
    if (!b || paying()) return;
    const { amount, capped } = interimAmount(
      p.amount,
      p.status ? p.status.remaining : null,
    );
    if (capped !== null)
      deps.toast(
        "err",
        `Tutar kalanı aşıyor — ${formatMoney(capped)} olarak sınırlandı.`,
      );
    if (!(amount > 0)) return;
    const method = p.method;
    if (method === "account" && p.accountId === null) {
      deps.toast("err", "Cari tahsilat için hesap seçin.");
      return;
    }
    const sessionId = b.local_id;
    await run("partialPayment", async () => {
      if (method === "account") {
        await payAccount(sessionId, amount, p.accountId as number, null);
        return;
      }
      if (asksDuplicate(method) && !p.duplicate) {
        let seen = false;
        try {
          seen =
            (await c.checkDuplicateCharge({
              sessionId,
              method,
              amount,
              windowSec: null,
            })) === true;
        } catch {
          seen = false;
        }
        if (seen) {
          p.duplicate = true;
          return;
        }
      }
      // The same payment tried again after an unclear failure carries the same id, so it is taken once.
      const idemUid = payKey.for({ method, amount, account: p.accountId });
      const slip = p.slipNo.trim();
      try {
        const status = await c.addSessionPayment({
          sessionId,
          method,
          amount,
          mealCardProvider: method === "meal_card" ? p.provider : null,
          txnRef: null,
          slipNo: method !== "nakit" && slip !== "" ? slip : null,
          last4: null,
          idemUid,
        });
        p.slipNo = "";
        p.duplicate = false;
        payKey.done();
        await afterPartial(
          status,
          "Adisyon tamamen ödendi — kapatıldı.",
          "Ara tahsilat alındı.",
        );
      } catch (err) {
        if (isPrintFailedSaved(err)) return savedNotPrinted(sessionId, err);
        deps.toast("err", `Ara tahsilat alınamadı: ${friendlyError(err)}`);
      }
    });
  }

  /** "Onayla" of the credit-limit question: with a PIN the charge is repeated; without one it is dropped. */
  async function approveCredit(): Promise<void> {
    const b = bill();
    const pin = (p.creditPin ?? "").trim();
    p.creditPin = null;
    if (!b || pin === "" || p.accountId === null) return;
    const { amount } = interimAmount(
      p.amount,
      p.status ? p.status.remaining : null,
    );
    const accountId = p.accountId;
    await run("partialPayment", () =>
      payAccount(b.local_id, amount, accountId, pin),
    );
  }

  const cancelCredit = () => {
    p.creditPin = null;
  };

  // ---- Write-off -------------------------------------------------------------------------------------------

  function openWriteOff(): void {
    state.writeOff = { reason: "", pin: "" };
    state.writeOffOpen = true;
  }

  async function writeOff(): Promise<void> {
    const b = bill();
    if (!b) return;
    const { reason, pin } = state.writeOff;
    if (reason === "") {
      deps.toast("err", "Kayba yazma gerekçesi seçin.");
      return;
    }
    await run("writeOff", async () => {
      try {
        const trimmed = pin.trim();
        s.bill = await c.writeOffSession({
          sessionId: b.local_id,
          reason,
          approverPin: trimmed === "" ? null : trimmed,
        });
        deps.toast(
          "ok",
          `Masa ${b.table_no} kayba yazıldı (tahsil edilemeyen).`,
        );
        screen.billClosed();
        state.writeOffOpen = false;
        state.writeOff = { reason: "", pin: "" };
        deps.leave();
      } catch (err) {
        deps.toast("err", `Kayba yazılamadı: ${friendlyError(err)}`);
      }
    });
  }

  // ---- Payment-type fix ------------------------------------------------------------------------------------

  function askFix(method: FixMethod): void {
    if (busy("paymentFix")) return;
    state.fix = { method, provider: FIRST_PROVIDER };
  }

  async function confirmFix(): Promise<void> {
    const b = bill();
    const fix = state.fix;
    if (!b || !fix) return;
    await run("paymentFix", async () => {
      try {
        s.bill = await c.changeSessionPayment({
          sessionId: b.local_id,
          newMethod: fix.method,
          mealCardProvider: fix.method === "meal_card" ? fix.provider : null,
          approverPin: null,
        });
        deps.toast("ok", "Ödeme tipi düzeltildi.");
        state.fix = null;
      } catch (err) {
        deps.toast("err", `Düzeltilemedi: ${friendlyError(err)}`);
      }
    });
  }

  return {
    state,
    busy,
    reset,
    openDetail,
    saveDetail,
    openTransfer,
    openMerge,
    transferList,
    mergeList,
    transfer,
    merge,
    unmerge,
    openInterim,
    setMethod,
    setAmount,
    setAccount,
    fillRemaining,
    pay,
    approveCredit,
    cancelCredit,
    openWriteOff,
    writeOff,
    askFix,
    confirmFix,
  };
}

export type BillActions = ReturnType<typeof createBillActions>;
