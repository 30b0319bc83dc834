import { describe, expect, it } from "vitest";
import { render } from "svelte/server";
import StaffRow from "$lib/settings/StaffRow.svelte";
import type { Staff } from "$lib/commands/types";
import { type CloudUser } from "$lib/settings/staff";
import { text } from "../fixtures";
import { member } from "./fixtures";

describe("a staff row", () => {
  const users: CloudUser[] = [
    { id: 4, name: "Mert", email: "", is_active: false },
  ];
  const row = (m: Staff, cloud: CloudUser[] = []) =>
    text(
      render(
        StaffRow as never,
        {
          props: {
            member: m,
            cloudUsers: cloud,
            busy: false,
            run: async () => true,
            onresetpin: () => {},
          },
        } as never,
      ).body,
    );

  it("offers a manager neither permissions nor limits", () => {
    const shown = row(member({ role: "yonetici", name: "deniz" }));
    expect(shown).toMatch(/^DE deniz Yönetici PIN Sıfırla Pasifleştir$/);
  });

  it("offers a cashier the three lists and the limits, and no cloud link without cloud users", () => {
    const shown = row(member());
    expect(shown).toContain("Yetkiler: İade/İptal");
    expect(shown).toContain("Gün Kapatma");
    expect(shown).toContain("Onaysız üst sınır: İkram (₺) İndirim (%) Kaydet");
    expect(shown).not.toContain("Bulut kimliği:");
  });

  it("warns of an active member linked to an inactive cloud user, not of an inactive member", () => {
    const linked = member({ cloud_user_id: 4 });
    expect(row(linked, users)).toContain("Mert · pasif");
    expect(row(linked, users)).toContain(
      "Bulutta pasif → senkronda kilitlenecek",
    );
    const off = row({ ...linked, is_active: false }, users);
    expect(off).toContain("Pasif PIN Sıfırla Aktifleştir");
    expect(off).not.toContain("senkronda kilitlenecek");
  });
});
