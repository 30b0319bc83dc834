// The shared order-entry pieces of the sale screens.

export { default as OrderEntryPanel } from "./OrderEntryPanel.svelte";
export { default as ProductGrid } from "./ProductGrid.svelte";
export { default as CartPanel } from "./CartPanel.svelte";
export { default as CartLineRow } from "./CartLineRow.svelte";
export { default as CategoryTabs } from "./CategoryTabs.svelte";
export { default as ItemOptionsDialog } from "./ItemOptionsDialog.svelte";
export { default as QuickItemDialog } from "./QuickItemDialog.svelte";
export { default as ParkedCartsDialog } from "./ParkedCartsDialog.svelte";
export { default as QtyStepper } from "./QtyStepper.svelte";
export { default as ProductImage } from "./ProductImage.svelte";
export { default as LetterMark } from "./LetterMark.svelte";
export * from "./menu";
export * from "./lines";
export * from "./options";
export * from "./quick";
export * from "./tabs";
export * from "./shortcuts";
export {
  UndoList,
  UNDO_LIMIT,
  UNDO_EXPIRY_MS,
  type UndoEntry,
} from "./undo.svelte";
export { ConfirmArm, Flash } from "./timers.svelte";
export { startImageListener, productImageSrc, assetUrl } from "./images.svelte";
export {
  ParkedCarts,
  parseParkedLines,
  parkedLabel,
  CART_BUSY_REFUSAL,
  PARKED_MESSAGE,
  type ParkedCart,
  type ParkCommands,
} from "./parked.svelte";
