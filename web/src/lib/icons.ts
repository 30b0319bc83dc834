// The app's pictograms: our own 24×24 stroke paths, drawn by the Icon component. No emoji glyph is drawn anywhere,
// since the web view's fonts may lack them or draw them in colour.

export const ICONS = {
  // Navigation rail.
  plus: "M12 5v14M5 12h14",
  tables: "M4 9h16M6 9v9M18 9v9M9 5h6",
  kitchen: "M6 3v8a3 3 0 0 0 6 0V3M9 3v18M17 3c-2 2-2 6 0 8v10",
  menu: "M4 6h16M4 12h16M4 18h10",
  stock: "M4 8l8-4 8 4v8l-8 4-8-4zM4 8l8 4 8-4M12 12v8",
  staff: "M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21c0-4 4-6 8-6s8 2 8 6",
  gift: "M4 11h16v10H4zM3 7h18v4H3zM12 7v14M12 7c-2-4-6-3-5 0M12 7c2-4 6-3 5 0",
  accounts: "M4 5h16v14H4zM8 10h8M8 14h5",
  expense: "M6 3h12v18l-3-2-3 2-3-2-3 2zM9 8h6M9 12h6",
  queue: "M5 6h14M5 12h14M5 18h14M3 6h.01M3 12h.01M3 18h.01",
  day: "M4 6h16v14H4zM4 10h16M8 3v5M16 3v5",
  report: "M5 20V10M12 20V4M19 20v-7",
  settings:
    "M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM19 12l2-1-1-3-2 .5-1.5-1.5.5-2-3-1-1 2h-2l-1-2-3 1 .5 2L6 7.5 4 7l-1 3 2 1v2l-2 1 1 3 2-.5 1.5 1.5-.5 2 3 1 1-2h2l1 2 3-1-.5-2 1.5-1.5 2 .5 1-3-2-1z",
  // Stations of the menu.
  pan: "M3 10h12v3a5 5 0 0 1-5 5H8a5 5 0 0 1-5-5zM15 12h6",
  glass: "M5 4h14l-7 8zM12 12v8M8 20h8",
  cake: "M4 21h16v-8H4zM4 16c2 1.5 4 1.5 6 0s4-1.5 6 0 3 1 4 0M12 13V9M12 6v.01",
  plate:
    "M12 19a7 7 0 1 0 0-14 7 7 0 0 0 0 14zM12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z",
  // Actions and marks.
  close: "M6 6l12 12M18 6L6 18",
  edit: "M4 20h4L19 9l-4-4L4 16zM13.5 6.5l4 4",
  trash: "M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3",
  recipe: "M9 3h6M10 3v6l-5 9a2 2 0 0 0 2 3h10a2 2 0 0 0 2-3l-5-9V3M7.5 14h9",
  printer: "M7 9V3h10v6M7 17H4v-8h16v8h-3M7 14h10v7H7z",
  hourglass: "M6 3h12M6 21h12M7 3v3l5 6-5 6v3M17 3v3l-5 6 5 6v3",
  download: "M12 4v11M7 10l5 5 5-5M5 20h14",
  backspace: "M9 5h11v14H9l-6-7zM12 9l6 6M18 9l-6 6",
  refresh: "M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5",
  restore: "M4 12a8 8 0 1 0 2.3-5.7M4 4v5h5",
  list: "M4 6h16M4 12h16M4 18h16",
  grid: "M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z",
  back: "M19 12H5M11 6l-6 6 6 6",
  check: "M5 12l5 5 9-10",
  clock: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 7v5l3 2",
  caret: "M6 9l6 6 6-6",
  receipt: "M6 3h12v18l-3-2-3 2-3-2-3 2zM9 8h6M9 12h6",
  move: "M4 12h13M13 7l5 5-5 5M4 5v14",
  merge: "M6 4v6a4 4 0 0 0 4 4h8M14 10l4 4-4 4M6 20v-6",
  wallet: "M4 7h14a2 2 0 0 1 2 2v9H4zM4 7l12-3v3M16 13h.01",
  ban: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM6 6l12 12",
  trendUp: "M3 17l6-6 4 4 8-8M15 7h6v6",
  trendDown: "M3 7l6 6 4-4 8 8M15 17h6v-6",
} as const;

export type IconName = keyof typeof ICONS;
