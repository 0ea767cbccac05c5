import { describe, expect, it } from "vitest";
import { bars, barsPerSide, resizeHistory, shadowBlur, smooth, takeSamples } from "./waveform";

describe("barsPerSide", () => {
  it.each([
    [300, 24],
    [600, 49],
    [48, 3],
    [18, 1],
    [6, 1],
    [0, 1],
  ])("a canvas %i px wide has %i bars on each side", (width, n) => {
    expect(barsPerSide(width)).toBe(n);
  });
});

describe("resizeHistory", () => {
  it.each([
    [[0.5, 0.4, 0.3], 2, [0.5, 0.4]],
    [[0.5], 3, [0.5, 0, 0]],
    [[], 2, [0, 0]],
  ])("keeps the newest entries of %j in %i slots", (history, size, expected) => {
    expect(resizeHistory(history, size)).toEqual(expected);
  });
});

describe("smooth", () => {
  it.each([
    // current, target, elapsed ms, expected
    [0, 1, 16.7, 0.45],
    [0, 1, 33.4, 1 - 0.55 ** 2],
    [1, 0, 16.7, 0.86],
    [1, 0, 33.4, 0.86 ** 2],
    [0.2, 0.6, 8.35, 0.2 + 0.4 * (1 - Math.sqrt(0.55))],
    [0, 1, 0, 0],
    [0.5, 0.5, 100, 0.5],
  ])("from %f towards %f over %f ms reaches %f", (current, target, elapsed, expected) => {
    expect(smooth(current, target, elapsed)).toBeCloseTo(expected, 10);
  });
});

describe("takeSamples", () => {
  it.each([
    // due, time, samples taken, next due
    [42, 41, 0, 42],
    [42, 42, 1, 84],
    [42, 83, 1, 84],
    [42, 130, 3, 168],
  ])("due at %i, a frame at %i takes %i samples", (due, time, taken, next) => {
    const history = [0.1, 0.2, 0.3, 0.4];
    expect(takeSamples(history, due, time, 0.9)).toBe(next);
    expect(history).toHaveLength(4);
    expect(history).toEqual([...Array(taken).fill(0.9), 0.1, 0.2, 0.3, 0.4].slice(0, 4));
  });
});

describe("bars", () => {
  const n = 24;
  const w = 300;
  const h = 28;

  it("draws 2n + 1 bars one pitch apart around the centre, fading outwards", () => {
    const list = bars([], n, w, h, 0);
    expect(list).toHaveLength(49);
    expect(list[24].x).toBe(148.5);
    expect(list[0].x).toBe(4.5);
    expect(list[48].x).toBe(292.5);
    expect(list[24].alpha).toBe(1);
    expect(list[0].alpha).toBeCloseTo(1 - 0.85 * (24 / 25) ** 1.5, 10);
    expect(list[0].alpha).toBe(list[48].alpha);
    expect(list.every((b) => b.width === 3)).toBe(true);
  });

  it.each([
    // level, history index, time, height
    [0, 0, 0, 3],
    [1, 0, 0, 24 * (0.8 + 0.2 * Math.sin(0))],
    [1, 1, 130, 24 * 0.8],
    [1, 0, 260 * (Math.PI / 2), 24],
    [0.5, 0, 0, 0.5 ** 0.7 * 24 * 0.8],
    [0.001, 0, 0, 3],
  ])("a sample of %f at index %i at %f ms is %f px high, centred", (level, j, time, height) => {
    const history = [0, 0, 0];
    history[j] = level;
    const list = bars(history, 2, 30, h, time);
    const bar = list[2 + j];
    expect(bar.height).toBeCloseTo(height, 10);
    expect(bar.y).toBeCloseTo((h - height) / 2, 10);
    expect(list[2 - j].height).toBeCloseTo(height, 10);
  });

  it("glows more as the level rises", () => {
    expect(shadowBlur(0)).toBe(4);
    expect(shadowBlur(1)).toBe(14);
  });
});
