// Display preferences of the product grid, kept in local storage.

const KEY = "svt.pos.imagePrefs.v1";

export interface ImagePrefs {
  showProductImages: boolean;
  tileDensity: "comfortable" | "compact";
}

const defaults: ImagePrefs = {
  showProductImages: true,
  tileDensity: "comfortable",
};

export function readImagePrefs(): ImagePrefs {
  try {
    const v = JSON.parse(globalThis.localStorage?.getItem(KEY) ?? "null");
    if (
      v &&
      typeof v.showProductImages === "boolean" &&
      (v.tileDensity === "compact" || v.tileDensity === "comfortable")
    )
      return {
        showProductImages: v.showProductImages,
        tileDensity: v.tileDensity,
      };
  } catch {
    // Unreadable: the defaults.
  }
  return { ...defaults };
}

const store = $state<ImagePrefs>(readImagePrefs());

export function imagePrefs(): ImagePrefs {
  return store;
}

function save(): void {
  try {
    globalThis.localStorage?.setItem(KEY, JSON.stringify({ ...store }));
  } catch {
    // Storage full or missing: the preference lasts for this session only.
  }
}

export function setShowProductImages(flag: boolean): void {
  store.showProductImages = flag;
  save();
}

export function setTileDensity(density: ImagePrefs["tileDensity"]): void {
  store.tileDensity = density;
  save();
}
