/**
 * Keys typed before the editor can take them. The window shows, focused, while its page is
 * still starting; what the user types in that moment lands on the page's body, where it would be
 * dropped. It is kept here and put into the editor once the editor is up.
 */
export interface EarlyKeys {
  /** The text typed so far; it is handed over once. */
  take(): string;
  /** Stops keeping keys: from now on they go where the focus is. */
  stop(): void;
}

const editable = "input, textarea, select, [contenteditable]";

export function catchEarlyKeys(target: Document): EarlyKeys {
  let text = "";
  const onKey = (event: KeyboardEvent) => {
    if (event.defaultPrevented || event.isComposing || event.ctrlKey || event.metaKey || event.altKey) return;
    const on = event.target;
    if (on instanceof Element && on.closest(editable)) return;
    if (event.key === "Enter") text += "\n";
    else if (event.key === "Backspace") text = [...text].slice(0, -1).join("");
    else if ([...event.key].length === 1) text += event.key;
    else return;
    event.preventDefault();
  };
  target.addEventListener("keydown", onKey, true);
  return {
    take() {
      const taken = text;
      text = "";
      return taken;
    },
    stop: () => target.removeEventListener("keydown", onKey, true),
  };
}
