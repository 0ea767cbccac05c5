// Local-storage keys of the tray pages. Every key begins "plasketon.".
export const storageKeys = {
  appearance: "plasketon.appearance",
  themeWorn: "plasketon.theme.worn",
  themeFollowed: "plasketon.theme.followed",
  quickDailyDraft: "plasketon.quick.daily",
  quickUnsaved: "plasketon.quick.unsaved",
} as const;

export type StorageKey = (typeof storageKeys)[keyof typeof storageKeys];
