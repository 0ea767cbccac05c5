import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { persistedStore } from "./persistedStore";
import { parseAppearance, createAppearanceStore, defaultAppearance } from "./appearance";
import { storage, jsonStorage } from "./storage";
import { storageKeys } from "./storageKeys";

const key = "plasketon.test";
const initial = { a: 1, b: "x" };

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("persistedStore reading", () => {
  it.each([
    ["nothing stored", undefined, initial],
    ["text that is not JSON", "{not json", initial],
    ["JSON that is not an object", "42", initial],
    ["null", "null", initial],
    ["a state that is not an object", '{"state":"ab","version":0}', initial],
    ["a state that is an array", '{"state":[5],"version":0}', initial],
    ["a record of the same version", '{"state":{"a":2,"c":true},"version":0}', { a: 2, b: "x", c: true }],
    ["a record without a version", '{"state":{"b":"y"}}', { a: 1, b: "y" }],
    ["a record with a text version", '{"state":{"b":"y"},"version":"1"}', { a: 1, b: "y" }],
  ])("%s", (_, stored, expected) => {
    if (stored !== undefined) localStorage.setItem(key, stored);
    const store = persistedStore(key, initial);
    expect(store.getState()).toEqual(expected);
    // Reading writes nothing back.
    expect(localStorage.getItem(key)).toBe(stored ?? null);
  });

  it("discards a record of another version", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem(key, '{"state":{"a":9},"version":1}');
    expect(persistedStore(key, initial).getState()).toEqual(initial);
    expect(error).toHaveBeenCalled();
    localStorage.setItem(key, '{"state":{"a":9},"version":0}');
    expect(persistedStore(key, initial, { version: 2 }).getState()).toEqual(initial);
  });

  it.each([
    ["keeps what parse returns", () => ({ a: 5 }), { a: 5, b: "x" }],
    ["adds nothing for no result", () => undefined, initial],
    ["adds nothing for a result that is no object", () => 7 as never, initial],
    ["keeps the initial state when parse throws", () => { throw new Error("bad"); }, initial],
  ])("parse: %s", (_, parse, expected) => {
    localStorage.setItem(key, '{"state":{"a":2,"b":"y"},"version":0}');
    expect(persistedStore(key, initial, { parse }).getState()).toEqual(expected);
  });

  it("reads session storage when asked", () => {
    sessionStorage.setItem(key, '{"state":{"a":3},"version":0}');
    localStorage.setItem(key, '{"state":{"a":4},"version":0}');
    expect(persistedStore(key, initial, { area: "session" }).getState().a).toBe(3);
  });

  it("offers the initial state", () => {
    localStorage.setItem(key, '{"state":{"a":2},"version":0}');
    expect(persistedStore(key, initial).getInitialState()).toEqual(initial);
  });
});

describe("persistedStore writing", () => {
  it("replaces text that is not JSON with a record on the next setState", () => {
    localStorage.setItem(key, "garbage");
    const store = persistedStore(key, initial, { version: 3 });
    store.setState({ a: 2 });
    expect(JSON.parse(localStorage.getItem(key)!)).toEqual({ state: { a: 2, b: "x" }, version: 3 });
  });

  it("writes on every setState and calls listeners only for a new state", () => {
    const store = persistedStore(key, initial);
    const listener = vi.fn();
    store.subscribe(listener);

    store.setState(store.getState());
    store.setState((state) => state);
    expect(listener).not.toHaveBeenCalled();
    expect(localStorage.getItem(key)).toBe('{"state":{"a":1,"b":"x"},"version":0}');

    localStorage.removeItem(key);
    store.setState({ a: 1 });
    expect(listener).toHaveBeenCalledTimes(1);
    expect(listener.mock.calls[0][1]).toEqual(initial);
    expect(localStorage.getItem(key)).not.toBeNull();
  });

  it("replaces the state with replace and stores what partialize keeps", () => {
    const store = persistedStore(key, initial, { partialize: (s) => ({ a: s.a }) });
    store.setState({ a: 7, b: "z" }, true);
    expect(store.getState()).toEqual({ a: 7, b: "z" });
    expect(JSON.parse(localStorage.getItem(key)!)).toEqual({ state: { a: 7 }, version: 0 });
  });

  it("keeps the state in memory when storage refuses", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const store = persistedStore(key, initial);
    expect(() => store.setState({ a: 2 })).not.toThrow();
    expect(store.getState().a).toBe(2);
  });

  it("reads as absent when storage throws on reading", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(storage.read(key)).toBeUndefined();
    expect(jsonStorage("local").getItem(key)).toBeNull();
    expect(persistedStore(key, initial).getState()).toEqual(initial);
  });

  it("removes a key with a null text", () => {
    storage.write(key, "1");
    storage.write(key, null);
    expect(localStorage.getItem(key)).toBeNull();
    storage.write(key, "2", "session");
    storage.remove(key, "session");
    expect(sessionStorage.getItem(key)).toBeNull();
  });
});

describe("appearance", () => {
  it.each([
    [{ theme: "human", zoom: 1.25, reduceMotion: true }, { theme: "human", zoom: 1.25, reduceMotion: true }],
    [{ theme: "", zoom: 1.3, reduceMotion: "yes" }, {}],
    [{ theme: 5, zoom: 0.67 }, { zoom: 0.67 }],
    [{ reduceMotion: false, zoom: "1" }, {}],
    ["dark", {}],
  ])("keeps the valid fields of %j", (stored, kept) => {
    expect(parseAppearance(stored)).toEqual(kept);
  });

  it("ignores a record of another version", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem(storageKeys.appearance, '{"state":{"theme":"human"},"version":1}');
    expect(createAppearanceStore().getState()).toEqual(defaultAppearance);
  });

  it("merges the valid fields over the defaults", () => {
    localStorage.setItem(storageKeys.appearance, '{"state":{"theme":"human","zoom":3},"version":0}');
    expect(createAppearanceStore().getState()).toEqual({ ...defaultAppearance, theme: "human" });
  });
});
