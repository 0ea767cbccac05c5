import { useLayoutEffect, useRef } from "react";
import { NotebookPen } from "lucide-react";
import { invoke } from "../shared/host";

export const keyCaps = ["Ctrl", "Alt", "N"] as const;

export const pillTitle = "Quick note. Hide this from the tray menu (Show overlay).";

// Whole physical pixels covering a box of CSS pixels at a device pixel ratio.
export function physicalSize(width: number, height: number, ratio: number) {
  return { width: Math.ceil(width * ratio), height: Math.ceil(height * ratio) };
}

// The window is sized once per page load, after the first layout.
let fitted = false;

export function Pill() {
  const stage = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    if (fitted || !stage.current) return;
    fitted = true;
    const box = stage.current.getBoundingClientRect();
    invoke("pill_fit", physicalSize(box.width, box.height, window.devicePixelRatio || 1)).catch(
      () => {},
    );
  }, []);

  return (
    <div className="pill-stage" ref={stage}>
      <button
        type="button"
        className="pill"
        title={pillTitle}
        onClick={() => {
          invoke("pill_open").catch(() => {});
        }}
      >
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
