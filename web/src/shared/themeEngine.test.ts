import { beforeEach, describe, expect, it, vi } from "vitest";
import { createAppearanceStore } from "./appearance";
import { resolveTheme, themeProperties, ThemeEngine, type EngineEnv } from "./themeEngine";
import { builtInThemes, loadThemes, themeFiles } from "./themes";
import { validateTheme } from "./validateTheme";
import { storageKeys } from "./storageKeys";

const followed = validateTheme("followed", { base: "light", accent: "#3366CC" }, false)!;
const wornFile = { base: "dark", name: "Mine", accent: "teal" };
const worn = (id: string, file: unknown = wornFile) => JSON.stringify({ id, file });

describe("built-in themes", () => {
  it("are the six files in their order", () => {
    expect(builtInThemes.map((t) => [t.id, t.name, t.base, t.accent])).toEqual([
      ["dark", "Dark", "dark", "lime"],
      ["light", "Light", "light", "lime"],
      ["human", "Human", "light", "orange"],
      ["cosmic", "Cosmic", "dark", "violet"],
      ["grove", "Grove", "dark", "green"],
      ["aegean", "Aegean", "light", "blue"],
    ]);
    for (const theme of builtInThemes) {
      expect(theme).toMatchObject({ author: "Plasketon", version: "1.0.0", roundness: 1, own: false });
      expect(theme.vars.slice(0, 10).map(([n]) => n)).toEqual(
        Array.from({ length: 10 }, (_, i) => `gray-${i}`),
      );
    }
  });

  it("sort unknown ids after the known ones", () => {
    const { grove, dark } = themeFiles;
    const ids = loadThemes({ zeta: dark, grove, alpha: dark, dark }).map((t) => t.id);
    expect(ids).toEqual(["dark", "grove", "zeta", "alpha"]);
  });
});

describe("resolveTheme", () => {
  it.each([
    ["the followed theme first", { followed, theme: "grove", worn: worn("grove") }, "followed"],
    ["system means dark on a dark system", { theme: "system", systemDark: true }, "dark"],
    ["system means light on a light system", { theme: "system", systemDark: false }, "light"],
    ["a built-in choice", { theme: "cosmic" }, "cosmic"],
    ["a built-in before a worn theme of the same id", { theme: "human", worn: worn("human") }, "human"],
    ["the worn theme when its id is the choice", { theme: "mine", worn: worn("mine") }, "mine"],
    ["not a worn theme of another id", { theme: "mine", worn: worn("yours") }, "dark"],
    ["not a worn theme whose file is invalid", { theme: "mine", worn: worn("mine", { base: "x" }) }, "dark"],
    ["not a worn text that is not JSON", { theme: "mine", worn: "{" }, "dark"],
    ["the system's theme for an unknown choice", { theme: "nope", systemDark: false }, "light"],
  ])("%s", (_, choice, id) => {
    const theme = resolveTheme({ systemDark: true, builtIns: builtInThemes, ...choice });
    expect(theme?.id).toBe(id);
  });

  it("marks the worn theme as own", () => {
    const theme = resolveTheme({ theme: "mine", systemDark: true, worn: worn("mine"), builtIns: builtInThemes });
    expect(theme).toMatchObject({ id: "mine", own: true, name: "Mine", accent: "teal" });
  });

  it("falls back to the first built-in theme", () => {
    const list = loadThemes({ grove: themeFiles.grove, human: themeFiles.human });
    expect(resolveTheme({ theme: "nope", systemDark: true, builtIns: list })?.id).toBe("human");
  });
});

describe("themeProperties", () => {
  it("sets the accents, the accent, the roundness and the vars in order", () => {
    const theme = validateTheme(
      "t",
      { base: "light", accent: "rose", roundness: 0, vars: { "gray-0": "#fff", accent: "red" } },
      false,
    )!;
    const props = [...themeProperties(theme)];
    expect(props.slice(0, 11).map(([n]) => n)).toEqual([
      "--c-lime", "--c-green", "--c-teal", "--c-cyan", "--c-blue", "--c-violet", "--c-rose",
      "--c-coral", "--c-orange", "--c-amber", "--c-gray",
    ]);
    expect(props[6]).toEqual(["--c-rose", "#c0397b"]);
    // A var named like an earlier property replaces its value in place.
    expect(props.slice(11)).toEqual([
      ["--accent", "red"],
      ["--roundness", "0"],
      ["--gray-0", "#fff"],
    ]);
  });

  it.each([
    ["rose", "var(--c-rose)"],
    ["#ABCDEF", "#ABCDEF"],
    ["purple", "var(--c-lime)"],
  ])("accent %s sets --accent to %s", (accent, value) => {
    const theme = validateTheme("t", { base: "dark", accent }, false)!;
    expect(themeProperties(theme).get("--accent")).toBe(value);
    expect(themeProperties(theme).has("--roundness")).toBe(false);
  });
});

describe("ThemeEngine", () => {
  let root: HTMLElement;
  let env: EngineEnv;
  let systemDark: boolean;

  beforeEach(() => {
    localStorage.clear();
    root = document.createElement("div");
    systemDark = true;
    env = {
      root,
      appearance: createAppearanceStore(),
      builtIns: builtInThemes,
      systemDark: () => systemDark,
      systemReducedMotion: () => false,
    };
  });

  const inline = (name: string) => root.style.getPropertyValue(name);

  it("wears the system's theme with a null reply and stores null", () => {
    const engine = new ThemeEngine(env);
    engine.apply();
    engine.followStored();
    engine.follow(null);
    expect(root.getAttribute("data-theme")).toBe("dark");
    expect(root.getAttribute("data-look")).toBe("dark");
    expect(root.getAttribute("data-motion")).toBe("full");
    expect(localStorage.getItem(storageKeys.themeFollowed)).toBe("null");
    expect(inline("--c-lime")).toBe("#c6e45a");
    expect(inline("--gray-1")).toBe("#111111");
  });

  it("follows a light theme and keeps it for the next load", () => {
    const engine = new ThemeEngine(env);
    engine.follow({ base: "light", accent: "#3366CC" });
    expect(root.getAttribute("data-look")).toBe("followed");
    expect(root.getAttribute("data-theme")).toBe("light");
    expect(inline("--accent")).toBe("#3366CC");
    expect(inline("--roundness")).toBe("");

    const next = document.createElement("div");
    new ThemeEngine({ ...env, root: next }).followStored();
    expect(next.getAttribute("data-look")).toBe("followed");
    expect(next.style.getPropertyValue("--accent")).toBe("#3366CC");
  });

  it("stores an invalid theme value but wears the appearance's theme", () => {
    localStorage.setItem(storageKeys.appearance, JSON.stringify({ state: { theme: "grove" }, version: 0 }));
    const engine = new ThemeEngine({ ...env, appearance: createAppearanceStore() });
    engine.follow({ base: "sepia", accent: "rose" });
    expect(localStorage.getItem(storageKeys.themeFollowed)).toBe('{"base":"sepia","accent":"rose"}');
    expect(root.getAttribute("data-look")).toBe("grove");
    expect(engine.followed).toBeUndefined();
  });

  it("takes a missing payload as null and a stored text that is not JSON as none", () => {
    localStorage.setItem(storageKeys.themeFollowed, "{nope");
    const engine = new ThemeEngine(env);
    engine.followStored();
    expect(root.getAttribute("data-look")).toBe("dark");
    engine.follow({ base: "light" });
    engine.follow(undefined);
    expect(localStorage.getItem(storageKeys.themeFollowed)).toBe("null");
    expect(root.getAttribute("data-look")).toBe("dark");
  });

  it("removes the properties the previous theme set and this one lacks", () => {
    const engine = new ThemeEngine(env);
    engine.follow({ base: "dark", roundness: 2, vars: { "graph-bg": "#123456" } });
    expect(inline("--roundness")).toBe("2");
    expect(inline("--graph-bg")).toBe("#123456");
    engine.follow({ base: "dark" });
    expect(inline("--roundness")).toBe("");
    expect(inline("--graph-bg")).toBe("");
    expect(inline("--c-lime")).toBe("#c6e45a");
  });

  it("follows a system switch to light only without a followed theme", () => {
    const engine = new ThemeEngine(env);
    engine.apply();
    systemDark = false;
    engine.apply();
    expect(root.getAttribute("data-look")).toBe("light");
    expect(inline("--c-lime")).toBe("#5c7a0c");
    engine.follow({ base: "dark", accent: "cyan" });
    systemDark = true;
    engine.apply();
    expect(root.getAttribute("data-look")).toBe("followed");
  });

  it("writes the worn theme when an own theme is applied", () => {
    localStorage.setItem(storageKeys.appearance, JSON.stringify({ state: { theme: "mine" }, version: 0 }));
    localStorage.setItem(storageKeys.themeWorn, worn("mine"));
    const engine = new ThemeEngine({ ...env, appearance: createAppearanceStore() });
    localStorage.setItem(storageKeys.themeWorn, worn("mine", { ...wornFile, accent: "rose" }));
    engine.apply();
    expect(root.getAttribute("data-look")).toBe("mine");
    expect(inline("--accent")).toBe("var(--c-rose)");
    expect(JSON.parse(localStorage.getItem(storageKeys.themeWorn)!)).toEqual({
      id: "mine",
      file: { ...wornFile, accent: "rose" },
    });
  });

  it("asks the host for the zoom once per change and ignores its refusal", async () => {
    localStorage.setItem(storageKeys.appearance, JSON.stringify({ state: { zoom: 1.25, reduceMotion: true }, version: 0 }));
    const setHostZoom = vi.fn(() => Promise.reject("not allowed"));
    const engine = new ThemeEngine({ ...env, appearance: createAppearanceStore(), setHostZoom });
    engine.apply();
    engine.apply();
    await Promise.resolve();
    expect(setHostZoom).toHaveBeenCalledTimes(1);
    expect(setHostZoom).toHaveBeenCalledWith(1.25);
    expect(root.style.getPropertyValue("zoom")).toBe("");
    expect(root.getAttribute("data-motion")).toBe("reduce");
  });
});
