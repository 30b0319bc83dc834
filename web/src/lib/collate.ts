// Names in Turkish alphabetical order: "Çay yaprağı" before "Türk kahvesi", "ı" before "i". The commands answer
// in the database's byte order.

export const turkishOrder = new Intl.Collator("tr");

/** A copy sorted by name in Turkish order. */
export function byTurkishName<T extends { name: string }>(
  rows: readonly T[],
): T[] {
  return [...rows].sort((a, b) => turkishOrder.compare(a.name, b.name));
}
