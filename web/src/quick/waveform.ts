// The listening waveform's arithmetic: bar count, smoothing, sampling and the bars of a frame.
// The canvas drawing in Waveform.tsx only paints what these functions compute.

export const samplePeriod = 42;
export const barPitch = 6;
export const barWidth = 3;
export const fallbackColour = "#c6f24e";

/** Bars on each side of the centre bar for a canvas `width` CSS pixels wide. */
export function barsPerSide(width: number): number {
  return Math.max(1, Math.floor((width / barPitch - 1) / 2));
}

/** The history resized to `size` entries: its newest (front) entries kept, the rest 0. */
export function resizeHistory(history: number[], size: number): number[] {
  const kept = history.slice(0, size);
  while (kept.length < size) kept.push(0);
  return kept;
}

/** The smoothed level after `elapsed` ms moving towards `target` (fast attack, slow release). */
export function smooth(current: number, target: number, elapsed: number): number {
  const c = target > current ? 0.45 : 0.14;
  const factor = 1 - Math.pow(1 - c, elapsed / 16.7);
  return current + (target - current) * factor;
}

/**
 * Puts `value` at the front of the history once for every sample that fell due by `time`,
 * keeping the history's length. Returns the next due time.
 */
export function takeSamples(history: number[], due: number, time: number, value: number): number {
  while (time >= due) {
    history.unshift(value);
    history.pop();
    due += samplePeriod;
  }
  return due;
}

export interface Bar {
  x: number;
  y: number;
  width: number;
  height: number;
  alpha: number;
}

/** The 2n + 1 bars of a frame at time `time` on a canvas `w` by `h` CSS pixels. */
export function bars(history: number[], n: number, w: number, h: number, time: number): Bar[] {
  const list: Bar[] = [];
  for (let k = -n; k <= n; k++) {
    const j = Math.abs(k);
    const v = history[j] ?? 0;
    const wobble = 0.8 + 0.2 * Math.sin(time / 260 - 0.5 * j);
    const height = Math.min(h - 4, Math.max(3, Math.pow(v, 0.7) * (h - 4) * wobble));
    list.push({
      x: w / 2 + barPitch * k - barWidth / 2,
      y: (h - height) / 2,
      width: barWidth,
      height,
      alpha: 1 - 0.85 * Math.pow(j / (n + 1), 1.5),
    });
  }
  return list;
}

/** The glow around the bars for a smoothed level. */
export const shadowBlur = (level: number) => 4 + 10 * level;
