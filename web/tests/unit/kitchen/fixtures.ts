// The kitchen tests' fixed now.
export const T0 = Date.parse("2026-03-10T12:00:00Z");
