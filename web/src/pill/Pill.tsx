import { useLayoutEffect, useRef } from "react";
import { NotebookPen } from "lucide-react";
import { invoke } from "../shared/host";

export const keyCaps = ["Ctrl", "Alt", "N"] as const;

export const pillTitle = "Quick note. Hide this from the tray menu (Show overlay).";

// Whole physical pixels covering a box of CSS pixels at a device pixel ratio.
export function physicalSize(width: number, height: number, ratio: number) {
  return { width: Math.ceil(width * ratio), height: Math.ceil(height * ratio) };
}

// The bar as it grows under the pointer: 188 by 32 CSS pixels, centred at the bottom of the stage.
export const grownBar = { width: 188, height: 32 } as const;

// Whether a point of the stage (CSS pixels from its top-left corner) lies on the grown bar, whose
// corners have this radius (held to half its height: fully round ends).
export function onGrownBar(x: number, y: number, stageWidth: number, stageHeight: number, radius: number) {
  const left = (stageWidth - grownBar.width) / 2;
  const top = stageHeight - grownBar.height;
  const right = left + grownBar.width;
  const bottom = stageHeight;
  if (x < left || x >= right || y < top || y >= bottom) return false;
  const r = Math.max(0, Math.min(radius, grownBar.width / 2, grownBar.height / 2));
  const cx = Math.min(Math.max(x, left + r), right - r);
  const cy = Math.min(Math.max(y, top + r), bottom - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

// The window is sized once per page load, after the first layout.
let fitted = false;

export function Pill() {
  const stage = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  useLayoutEffect(() => {
    if (fitted || !stage.current) return;
    fitted = true;
    const box = stage.current.getBoundingClientRect();
    invoke("pill_fit", physicalSize(box.width, box.height, window.devicePixelRatio || 1)).catch(
      () => {},
    );
  }, []);

  return (
    // The click is taken on the stage, not the button alone: the pointer that arrives and presses
    // at once finds the bar still at rest (it grows over the next frames), and where nothing
    // composites the window is already cut to the grown bar. Anywhere on the grown bar counts.
    <div
      className="pill-stage"
      ref={stage}
      onClick={(event) => {
        const bar = button.current;
        if (!bar) return;
        if (!bar.contains(event.target as Node)) {
          const box = event.currentTarget.getBoundingClientRect();
          // A radius of the theme's that is not a length (a percentage) rounds the ends fully.
          const corner = getComputedStyle(bar).borderTopLeftRadius;
          const radius = corner.endsWith("px") ? parseFloat(corner) : Infinity;
          const x = event.clientX - box.left;
          const y = event.clientY - box.top;
          if (!onGrownBar(x, y, box.width, box.height, radius)) return;
        }
        invoke("pill_open").catch(() => {});
      }}
    >
      <button type="button" className="pill" title={pillTitle} ref={button}>
        <span className="pill-content">
          <NotebookPen size={14} />
          <span className="pill-label">Quick note</span>
          <span className="pill-keys">
            {keyCaps.map((key) => (
              <kbd key={key}>{key}</kbd>
            ))}
          </span>
        </span>
      </button>
    </div>
  );
}
