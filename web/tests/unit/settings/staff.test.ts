import { describe, expect, it } from "vitest";
import {
  cloudChoices,
  cloudIdOf,
  initials,
  limitFields,
  limitsFrom,
  locksAtSync,
  permissionArgs,
  pinFromKeypad,
  type CloudUser,
} from "$lib/settings/staff";
import { member } from "./fixtures";

const WEAK =
  "Bu PIN çok kolay tahmin edilir (ör. 0000, 1111, 1234). Farklı bir PIN seçin.";

describe("cashier PINs from the keypad", () => {
  it.each([
    [0, { error: WEAK }],
    [1234, { error: WEAK }],
    [9876, { error: WEAK }],
    [7777, { error: WEAK }],
    [123, { error: WEAK }], // padded to 0123, a run
    [12, { pin: "0012" }],
    [1357, { pin: "1357" }],
    [12.9, { pin: "0012" }],
    [12345, { error: "PIN 4 haneli olmalı" }],
  ])("%s", (typed, want) => {
    expect(pinFromKeypad(typed)).toEqual(want);
  });
});

describe("the limit fields", () => {
  const comp =
    "İkram limiti geçerli bir pozitif tutar olmalı (sınırsız için boş bırakın)";
  const pct = "İndirim yüzdesi 0-100 arasında olmalı";
  it.each([
    ["", "", { compLimitCents: null, discountMaxPct: null }],
    ["  ", null, { compLimitCents: null, discountMaxPct: null }],
    ["0", "", { error: comp }],
    ["-5", "", { error: comp }],
    ["abc", "", { error: comp }],
    [12.345, 10, { compLimitCents: 1235, discountMaxPct: 10 }],
    ["150,5", "0", { compLimitCents: 15050, discountMaxPct: 0 }],
    ["", 100, { compLimitCents: null, discountMaxPct: 100 }],
    ["", 101, { error: pct }],
    ["", "-1", { error: pct }],
    ["50", 101, { error: pct }],
  ] as const)("İkram %j, İndirim %j", (c, d, want) => {
    expect(limitsFrom(c, d)).toEqual(want);
  });

  it("starts from the stored limits in lira and percent", () => {
    expect(
      limitFields(member({ comp_limit_cents: 2550, discount_max_pct: 15 })),
    ).toEqual({ comp: "25.5", discount: "15" });
    expect(limitFields(member())).toEqual({ comp: "", discount: "" });
  });
});

describe("the permission lists", () => {
  it("send the changed value and the two others as stored", () => {
    const m = member();
    expect(permissionArgs(m, "can_void", "true")).toEqual({
      id: 7,
      canVoid: true,
      canReports: true,
      canCloseDay: false,
    });
    expect(permissionArgs(m, "can_reports", "")).toEqual({
      id: 7,
      canVoid: null,
      canReports: null,
      canCloseDay: false,
    });
    expect(
      permissionArgs(
        member({ can_reports: undefined }),
        "can_close_day",
        "true",
      ),
    ).toEqual({ id: 7, canVoid: null, canReports: null, canCloseDay: true });
  });
});

describe("the cloud link", () => {
  const users: CloudUser[] = [
    { id: 3, name: "Ayşe K.", email: "ayse@ornek.com", is_active: true },
    { id: 4, name: "", email: "mert@ornek.com", is_active: false },
  ];

  it("lists unlinked, the cloud users and a linked id the cloud lacks", () => {
    expect(cloudChoices(member({ cloud_user_id: 9 }), users)).toEqual([
      { value: "", label: "Bağsız (yalnız yerel)" },
      { value: "3", label: "Ayşe K." },
      { value: "4", label: "mert@ornek.com · pasif" },
      { value: "9", label: "#9 · bulutta yok" },
    ]);
    expect(cloudChoices(member({ cloud_user_id: 3 }), users)).toHaveLength(3);
  });

  it.each([
    [{ cloud_user_id: 3 }, false],
    [{ cloud_user_id: 4 }, true],
    [{ cloud_user_id: 9 }, true],
    [{ cloud_user_id: 4, is_active: false }, false],
    [{ cloud_user_id: null }, false],
  ])("warns of the lock at sync for %j: %s", (over, warned) => {
    expect(locksAtSync(member(over), users)).toBe(warned);
  });

  it("sends a numeric id as a number and unlinking as null", () => {
    expect(cloudIdOf("3")).toBe(3);
    expect(cloudIdOf("")).toBeNull();
    expect(initials("  çağla")).toBe("ÇA");
  });
});
