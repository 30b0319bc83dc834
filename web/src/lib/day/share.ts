// The messaging service the day summary is shared through: a build setting, WhatsApp's public link by default.
// The summary text follows the address URL-encoded.

const env = import.meta.env ?? {};

export const SHARE_URL: string = env.VITE_SHARE_URL || "https://wa.me/?text=";
export const SHARE_NAME: string = env.VITE_SHARE_NAME || "WhatsApp";
export const SHARE_LABEL: string =
  env.VITE_SHARE_LABEL || `${SHARE_NAME}'ta Paylaş`;
