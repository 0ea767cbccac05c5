// The six built-in themes, validated like any other theme file, in their list order.
import { validateTheme, type ThemeRecord } from "./validateTheme";
import dark from "./themes/dark.json";
import light from "./themes/light.json";
import human from "./themes/human.json";
import cosmic from "./themes/cosmic.json";
import grove from "./themes/grove.json";
import aegean from "./themes/aegean.json";

export const themeOrder = ["dark", "light", "human", "cosmic", "grove", "aegean"] as const;

export const themeFiles: Record<string, unknown> = { dark, light, human, cosmic, grove, aegean };

// Sorts by position in `themeOrder`; ids not in the order come after, keeping their order.
export function sortThemes(themes: ThemeRecord[]): ThemeRecord[] {
  const rank = (id: string) => {
    const at = (themeOrder as readonly string[]).indexOf(id);
    return at === -1 ? themeOrder.length : at;
  };
  return themes
    .map((theme, at) => ({ theme, at }))
    .sort((a, b) => rank(a.theme.id) - rank(b.theme.id) || a.at - b.at)
    .map(({ theme }) => theme);
}

export function loadThemes(files: Record<string, unknown>): ThemeRecord[] {
  const themes: ThemeRecord[] = [];
  for (const [id, file] of Object.entries(files)) {
    const theme = validateTheme(id, file, false);
    if (theme) themes.push(theme);
  }
  return sortThemes(themes);
}

export const builtInThemes: readonly ThemeRecord[] = loadThemes(themeFiles);
