import { useEffect, useRef } from "react";
import { bars, barsPerSide, fallbackColour, resizeHistory, samplePeriod, shadowBlur, smooth, takeSamples } from "./waveform";

/** The listening waveform: the level's recent history as bars spreading out from the centre. */
export function Waveform({ level }: { level: () => number }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = canvasRef.current!;
    const context = canvas.getContext("2d");
    if (!context) return;
    const colour = getComputedStyle(canvas).getPropertyValue("--accent").trim() || fallbackColour;
    let w = 0;
    let h = 0;
    let n = 1;
    let history: number[] = [];
    const fit = () => {
      const r = window.devicePixelRatio || 1;
      w = canvas.clientWidth;
      h = canvas.clientHeight;
      canvas.width = Math.round(w * r);
      canvas.height = Math.round(h * r);
      context.setTransform(r, 0, 0, r, 0, 0);
      n = barsPerSide(w);
      history = resizeHistory(history, n + 1);
    };
    fit();
    const watcher = new ResizeObserver(fit);
    watcher.observe(canvas);

    const started = performance.now();
    let previous = started;
    let due = started + samplePeriod;
    let smoothed = 0;
    let frame = 0;
    const draw = (time: number) => {
      const target = Math.min(level() || 0, 1);
      smoothed = smooth(smoothed, target, Math.max(0, time - previous));
      previous = time;
      due = takeSamples(history, due, time, smoothed);
      context.clearRect(0, 0, w, h);
      context.fillStyle = colour;
      context.shadowColor = colour;
      context.shadowBlur = shadowBlur(smoothed);
      for (const bar of bars(history, n, w, h, time)) {
        context.globalAlpha = bar.alpha;
        context.beginPath();
        context.roundRect(bar.x, bar.y, bar.width, bar.height, 1.5);
        context.fill();
      }
      context.globalAlpha = 1;
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => {
      cancelAnimationFrame(frame);
      watcher.disconnect();
    };
  }, [level]);

  return <canvas ref={canvasRef} className="quick-wave" aria-hidden="true" />;
}
