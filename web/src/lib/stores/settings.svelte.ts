// The POS settings and the work mode they carry.

import { pos } from "$lib/commands/api";
import { dedupeRequest } from "$lib/commands/dedupe";
import type { PosSettings, Venue } from "$lib/commands/types";

export const settingsStore = $state<{ value: PosSettings | null }>({
  value: null,
});

let inFlight: Promise<PosSettings> | null = null;

/** Reads the settings (shared for 2 s) and keeps them; a read in flight is returned to a second caller. */
export function refreshSettings(): Promise<PosSettings> {
  if (inFlight) return inFlight;
  const read = dedupeRequest(
    "pos_get_settings",
    () => pos.getSettings<PosSettings>(),
    2000,
  )
    .then((value) => {
      settingsStore.value = value;
      return value;
    })
    .finally(() => {
      if (inFlight === read) inFlight = null;
    });
  inFlight = read;
  return read;
}

export function setSettingsValue(value: PosSettings | null): void {
  settingsStore.value = value;
}

/** The venue's name and address: the settings record carries the name only, the printed day reports both. */
export const venueStore = $state<{ value: Venue | null }>({ value: null });

export async function refreshVenue(): Promise<Venue> {
  const value = await pos.getVenue<Venue>();
  venueStore.value = value;
  return value;
}

/** Stores both (a blank one is removed) and passes the name on to the record the rail reads. */
export async function saveVenue(name: string, address: string): Promise<Venue> {
  const value = await pos.setVenue<Venue>({ name, address });
  venueStore.value = value;
  if (settingsStore.value)
    settingsStore.value = {
      ...settingsStore.value,
      restaurant_name: value.restaurant_name,
    };
  return value;
}

export type PosMode = "tezgah" | "masa";

export const posModeStore = $state<{ value: PosMode; loaded: boolean }>({
  value: "tezgah",
  loaded: false,
});

export function setPosMode(mode: PosMode): void {
  posModeStore.value = mode;
  posModeStore.loaded = true;
}

export function homeRoute(): string {
  return posModeStore.value === "masa" ? "/pos/masalar" : "/pos";
}

export function homeLabel(): string {
  return posModeStore.value === "masa" ? "Masalara Dön" : "Yeni Sipariş";
}
