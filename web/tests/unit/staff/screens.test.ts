import { describe, expect, it, vi } from "vitest";
import type { CreatePersonnelInput } from "$lib/commands/types";
import {
  ComplimentaryScreen,
  StaffConsumptionScreen,
  type OutsideCommands,
} from "$lib/staff/screens.svelte";
import { cartLine as line } from "../fixtures";

const APPROVAL = "POS_ERR:COMP_LIMIT_EXCEEDED:İkram limiti aşıldı";

function fakeProgram() {
  const saved: CreatePersonnelInput[] = [];
  const state = { fail: null as string | null };
  const commands = {
    getMenu: vi.fn(async () => ({ categories: [], items: [] })),
    createBedelsiz: vi.fn(
      async ({ input }: { input: CreatePersonnelInput }) => {
        if (state.fail && !input.approver_pin) throw state.fail;
        saved.push(input);
        return { local_id: saved.length };
      },
    ),
    createPersonnelConsumption: vi.fn(
      async ({ input }: { input: CreatePersonnelInput }) => {
        if (state.fail) throw state.fail;
        saved.push(input);
        return { local_id: saved.length };
      },
    ),
    staffList: vi.fn(async () => [{ id: 3, name: "Ali" }]),
    personnelReportByStaff: vi.fn(
      async ({ fromDay }: { fromDay: string; toDay: string }) =>
        fromDay === "2026-03-01"
          ? [{ staffId: 3, name: "Ali", count: 2, total: 90 }]
          : [],
    ),
  } satisfies OutsideCommands;
  return { commands, saved, state };
}

function setup() {
  const program = fakeProgram();
  const toasts: { type: string; msg: string }[] = [];
  const deps = {
    commands: program.commands,
    toast: (type: "ok" | "err", msg: string) => toasts.push({ type, msg }),
    refreshSettings: async () => ({ personnel_daily_quota: 2 }),
    today: () => "2026-03-01",
    resetFrame: () => {},
  };
  return { program, toasts, deps };
}

describe("the complimentary screen", () => {
  it("saves with its reason, keeps the reason, and asks for a PIN after a refusal", async () => {
    const { program, toasts, deps } = setup();
    const screen = new ComplimentaryScreen(deps);
    deps.resetFrame = () => void (screen.lines = []);
    await screen.start();
    screen.lines = [line({ unit_price: 45, qty: 2 })];
    screen.reason = "bekleme_gecikme";
    screen.note = "  masa 5 ";
    program.state.fail = APPROVAL;
    await screen.save();
    expect(screen.showPin).toBe(true);
    expect(screen.lines).toHaveLength(1);
    expect(toasts.at(-1)?.msg).toMatch(/^İkram kaydedilemedi: /);

    screen.pin = "2468";
    await screen.save();
    expect(program.saved).toEqual([
      {
        note: "masa 5",
        items: [expect.objectContaining({ qty: 2, unit_price: 45 })],
        reason: "bekleme_gecikme",
        approver_pin: "2468",
      },
    ]);
    expect(Object.keys(program.saved[0])).not.toContain("client_request_id");
    expect(toasts.at(-1)?.msg).toBe("İkram kaydedildi (90,00 ₺) — ciro dışı.");
    expect(screen.lines).toEqual([]);
    expect(screen.reason).toBe("bekleme_gecikme");
    expect(screen.showPin).toBe(false);
    expect(screen.pin).toBe("");
  });

  it("one save at a time", async () => {
    const { program, deps } = setup();
    const screen = new ComplimentaryScreen(deps);
    screen.lines = [line()];
    await Promise.all([screen.save(), screen.save()]);
    expect(program.commands.createBedelsiz).toHaveBeenCalledTimes(1);
  });
});

describe("the staff consumption screen", () => {
  it("loads the staff, the quota and today's report, and warns at the quota", async () => {
    const { program, deps } = setup();
    const screen = new StaffConsumptionScreen(deps);
    await screen.start();
    expect(program.commands.personnelReportByStaff).toHaveBeenCalledWith({
      fromDay: "2026-03-01",
      toDay: "2026-03-01",
    });
    expect(screen.staff).toEqual([{ id: 3, name: "Ali" }]);
    expect(screen.quotaWarning).toBeNull();
    screen.staffId = 3;
    expect(screen.quotaWarning).toBe(
      "Kota aşımı: bu kişi bugün 2 kez tüketti (kota 2).",
    );
  });

  it("a failed save and its retry send the same request id; the next save a new one", async () => {
    const { program, toasts, deps } = setup();
    const screen = new StaffConsumptionScreen(deps);
    deps.resetFrame = () => void (screen.lines = []);
    screen.lines = [line()];
    screen.staffId = 3;
    program.state.fail = "bağlantı reddedildi";
    await screen.save();
    expect(toasts.at(-1)?.msg).toBe(
      "Tüketim kaydedilemedi: bağlantı reddedildi",
    );
    expect(screen.lines).toHaveLength(1);
    program.state.fail = null;
    await screen.save();
    const ids = program.commands.createPersonnelConsumption.mock.calls.map(
      (c) => c[0].input.client_request_id,
    );
    expect(ids[1]).toBe(ids[0]);
    expect(program.saved[0]).toMatchObject({
      beneficiary_staff_id: 3,
      note: null,
      approver_pin: null,
    });
    expect(toasts.at(-1)?.msg).toBe(
      "Personel tüketimi kaydedildi (120,00 ₺) — ciro dışı.",
    );
    expect(screen.staffId).toBeNull();

    screen.lines = [line()];
    await screen.save();
    const third =
      program.commands.createPersonnelConsumption.mock.calls[2][0].input;
    expect(third.client_request_id).not.toBe(ids[0]);
  });

  it("refuses a range whose start is after its end", async () => {
    const { program, toasts, deps } = setup();
    const screen = new StaffConsumptionScreen(deps);
    screen.from = "2026-03-05";
    screen.to = "2026-03-01";
    await screen.search();
    expect(program.commands.personnelReportByStaff).not.toHaveBeenCalled();
    expect(toasts.at(-1)?.msg).toBe(
      "Başlangıç tarihi bitiş tarihinden sonra olamaz.",
    );
  });

  it("failing lists leave empty lists without a message", async () => {
    const { program, toasts, deps } = setup();
    program.commands.staffList.mockRejectedValueOnce("yok");
    program.commands.personnelReportByStaff.mockRejectedValue("yok");
    const screen = new StaffConsumptionScreen(deps);
    await screen.start();
    expect(screen.staff).toEqual([]);
    expect(screen.rangeReport).toEqual([]);
    expect(toasts).toEqual([]);
  });
});
