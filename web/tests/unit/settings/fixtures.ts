// The staff member shared by the settings tests.
import { type Staff } from "$lib/commands/types";

export const member = (over: Partial<Staff> = {}): Staff => ({
  id: 7,
  name: "Ayşe",
  role: "kasiyer",
  is_active: true,
  can_void: null,
  can_reports: true,
  can_close_day: false,
  comp_limit_cents: null,
  discount_max_pct: null,
  cloud_user_id: null,
  ...over,
});
