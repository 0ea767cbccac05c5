// The accent palette: colours for dark and for light themes.
export interface Accent {
  id: string;
  name: string;
  dark: string;
  light: string;
}

export type ThemeBase = "dark" | "light";

export const accents: readonly Accent[] = [
  { id: "lime", name: "Lime", dark: "#c6e45a", light: "#5c7a0c" },
  { id: "green", name: "Green", dark: "#8fd18a", light: "#2f8a2a" },
  { id: "teal", name: "Teal", dark: "#7fcfb4", light: "#14866a" },
  { id: "cyan", name: "Cyan", dark: "#6cc8e0", light: "#0a7d9e" },
  { id: "blue", name: "Blue", dark: "#7aa7ff", light: "#2f62d0" },
  { id: "violet", name: "Violet", dark: "#c38cf0", light: "#7f3fc4" },
  { id: "rose", name: "Rose", dark: "#ee88b8", light: "#c0397b" },
  { id: "coral", name: "Coral", dark: "#f28b74", light: "#c4472b" },
  { id: "orange", name: "Orange", dark: "#f0a05a", light: "#b85a0e" },
  { id: "amber", name: "Amber", dark: "#e0b46a", light: "#9a6a00" },
  { id: "gray", name: "Gray", dark: "#d4d4d4", light: "#6b6b6b" },
];

// Tags take any accent but gray.
export const tagAccents: readonly Accent[] = accents.filter((accent) => accent.id !== "gray");

export function isAccent(id: string): boolean {
  return accents.some((accent) => accent.id === id);
}

export function accentColor(id: string, base: ThemeBase): string {
  const accent = accents.find((entry) => entry.id === id) ?? accents[0];
  return base === "light" ? accent.light : accent.dark;
}
