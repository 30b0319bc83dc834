// The complimentary and staff consumption commands through the typed command layer.

import { pos } from "$lib/commands/api";
import type { Staff } from "$lib/commands/types";
import type { Menu } from "$lib/order-entry/menu";
import type { StaffReportRow } from "./outside-turnover";
import type { OutsideCommands } from "./screens.svelte";

export const outsideCommands: OutsideCommands = {
  getMenu: () => pos.getMenu<Menu>(),
  createBedelsiz: (a) => pos.createBedelsiz(a),
  createPersonnelConsumption: (a) => pos.createPersonnelConsumption(a),
  staffList: (a) => pos.staffList<Staff[]>(a),
  personnelReportByStaff: (a) =>
    pos.personnelReportByStaff<StaffReportRow[]>(a),
};
