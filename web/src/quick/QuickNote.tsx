import type { EditorView } from "@codemirror/view";
import { Mic, PanelLeft, Plus, Square, X } from "lucide-react";
import { useEffect, useRef, type KeyboardEvent } from "react";
import { useStore } from "zustand";
import { invoke, listen } from "../shared/host";
import { dailyTarget, withoutMd } from "./daily";
import { downloadPercent, offerText, shortcutText, type Dictation } from "./dictation";
import { createEditor, dictationTarget, replaceText } from "./editor";
import { blank } from "./noteText";
import { modeLabel, type QuickPage } from "./quickPage";
import { Sidebar } from "./Sidebar";
import { Waveform } from "./Waveform";
import { warmUpEditor } from "./warmUp";

/** The quick-note page: header, optional sidebar, the note and its footer. */
export function QuickNote({
  page,
  dictation,
  keysReady,
}: {
  page: QuickPage;
  dictation: Dictation;
  /** Tells the host that the editor has the focus: the keys typed until now can come. */
  keysReady?: () => void;
}) {
  // Fields are picked one by one, so a keystroke in the editor redraws the page only when
  // the title placeholder or the Save button changes.
  const modes = useStore(page.store, (s) => s.modes);
  const modeIndex = useStore(page.store, (s) => s.modeIndex);
  const title = useStore(page.store, (s) => s.title);
  const hasSaved = useStore(page.store, (s) => s.saved !== null);
  const editing = useStore(page.store, (s) => s.editing);
  const settings = useStore(page.store, (s) => s.settings);
  const status = useStore(page.store, (s) => s.status);
  const sidebarOpen = useStore(page.store, (s) => s.sidebarOpen);
  const dictating = useStore(page.store, (s) => s.dictating);
  const offer = useStore(page.store, (s) => s.offer);
  const editorBlank = useStore(page.store, (s) => s.editorBlank);
  const placeholder = useStore(page.store, (s) => s.editorTitle || "Untitled");
  const editorHost = useRef<HTMLDivElement>(null);
  const titleField = useRef<HTMLInputElement>(null);
  const view = useRef<EditorView | null>(null);

  useEffect(() => {
    const editor = createEditor({
      parent: editorHost.current!,
      actions: {
        save: () => void page.save(),
        cycle: () => void page.cycle(),
        close: () => void page.close(),
        toggleSidebar: () => page.toggleSidebar(),
        startNew: () => void page.startNew(),
        focusTitle() {
          if (!titleField.current) return false;
          titleField.current.focus();
          return true;
        },
        dictating: () => page.store.getState().dictating,
      },
      onChange: (text, route) => page.textChanged(text, route),
    });
    view.current = editor;
    page.attachEditor({
      text: () => editor.state.doc.toString(),
      replace: (text, route) => replaceText(editor, text, route),
      focus: () => editor.focus(),
    });
    dictation.attachEditor(dictationTarget(editor));
    // The editor takes the focus at once, and then the keys typed before it existed (the
    // window was shown, focused, while the page was still starting), once the page that the host
    // kept when it loaded this one in its place is back.
    editor.focus();
    const resumed = page
      .takeRest()
      .catch(() => {})
      .finally(() => keysReady?.());
    // The typing path is made ready in a hidden editor while the user has not typed yet; the
    // first text they type ends it (keys that only move or hold a modifier let it go on).
    const warming = warmUpEditor(document);
    editor.contentDOM.addEventListener("beforeinput", warming.stop, { once: true });
    const listening = [
      listen("quick-open", () => void page.loadContext()),
      listen("quick-dictate", () => void dictation.takeDictation()),
      // The window manager asked to close the window: as Escape does.
      listen("quick-close", () => void page.close()),
      // The tray is about to end: it waits for the answer before it goes.
      listen<{ id?: unknown }>("quick-flush", (payload) => {
        const id = Number(payload?.id);
        void page.flush().then(() => invoke("quick_flushed", { id }).catch(() => {}));
      }),
      // The tray will load the page afresh while the window is hidden; it keeps the page as it
      // stands meanwhile and hands it to the next page.
      listen<{ id?: unknown }>("quick-rest", (payload) => {
        const id = Number(payload?.id);
        void page.rest().then((state) => invoke("quick_rested", { id, state }).catch(() => {}));
      }),
    ];
    // A request made before the page listened is waiting in the host's flag.
    void resumed.then(() => page.loadContext()).then(() => dictation.takeDictation());
    void page.takeRestarted();
    // A page that goes away keeps its note, runs the pending autosave and asks the host to stop
    // its dictation session; a hidden window keeps and saves its note as well.
    const leave = () => {
      page.leave();
      dictation.dispose();
    };
    const hidden = () => {
      if (document.visibilityState === "hidden") page.leave();
    };
    window.addEventListener("pagehide", leave);
    document.addEventListener("visibilitychange", hidden);
    return () => {
      warming.stop();
      editor.contentDOM.removeEventListener("beforeinput", warming.stop);
      window.removeEventListener("pagehide", leave);
      document.removeEventListener("visibilitychange", hidden);
      for (const unlisten of listening) unlisten.then((stop) => stop()).catch(() => {});
      dictation.dispose();
      dictation.attachEditor(null);
      page.attachEditor(null);
      page.dispose();
      editor.destroy();
      view.current = null;
    };
  }, [page, dictation, keysReady]);

  const mode = modes[modeIndex] ?? modes[0];
  const daily = mode.kind === "daily";
  const focusEditor = () => view.current?.focus();

  const titleKeys = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Tab" && e.shiftKey) {
      e.preventDefault();
      void page.cycle();
    } else if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void page.save();
    } else if ((e.key === "Enter" || e.key === "ArrowDown" || e.key === "Tab") && !e.ctrlKey && !e.metaKey && !e.altKey) {
      e.preventDefault();
      focusEditor();
    } else if (e.key === "Escape") {
      e.preventDefault();
      void page.close();
    }
  };

  const canSave = daily ? !editorBlank : !editorBlank || !blank(title) || hasSaved;
  const dailyPath = settings ? withoutMd(dailyTarget(new Date(), settings, null).path) : "";

  return (
    <div className="quick">
      <header className="quick-head" data-plasketon-drag-region="">
        <button
          type="button"
          className={sidebarOpen ? "quick-icon on" : "quick-icon"}
          aria-label="Recent notes"
          title="Recent notes (Ctrl+E)"
          onClick={() => page.toggleSidebar()}
        >
          <PanelLeft size={15} />
        </button>
        <button
          type="button"
          className="quick-mode"
          title="Switch with Shift+Tab"
          disabled={editing !== null}
          onClick={() => void page.cycle()}
        >
          {editing !== null ? (
            "Editing"
          ) : (
            <>
              {modeLabel(mode)}
              <kbd>⇧Tab</kbd>
            </>
          )}
        </button>
        <div className="quick-drag" data-plasketon-drag-region="" />
        <button type="button" className="quick-icon" aria-label="New note" onClick={() => void page.startNew()}>
          <Plus size={15} />
        </button>
        <button type="button" className="quick-icon" aria-label="Close" onClick={() => void page.close()}>
          <X size={15} />
        </button>
      </header>
      <div className="quick-main">
        {sidebarOpen && <Sidebar page={page} />}
        <section className="quick-note">
          {daily ? (
            <div className="quick-daily">Adds a line to {dailyPath}</div>
          ) : (
            <div className="quick-title-row">
              <input
                ref={titleField}
                className="quick-title"
                value={title}
                placeholder={placeholder}
                onChange={(e) => page.setTitle(e.target.value)}
                onKeyDown={titleKeys}
              />
            </div>
          )}
          <div className="quick-editor" ref={editorHost} />
        </section>
      </div>
      <footer className="quick-foot">
        <button
          type="button"
          className={dictating ? "quick-mic on" : "quick-mic"}
          aria-label={dictating ? "Stop dictating" : "Dictate"}
          aria-pressed={dictating}
          title={dictating ? `Stop (Esc or ${shortcutText})` : `Dictate (${shortcutText})`}
          onClick={() => (dictating ? dictation.stopDictation() : void dictation.startDictation())}
        >
          {dictating ? <Square size={11} fill="currentColor" /> : <Mic size={15} />}
        </button>
        {dictating ? (
          <div className="quick-listening">
            <Waveform level={dictation.level} />
          </div>
        ) : offer ? (
          <span className="quick-model">
            {offer.done === undefined ? (
              <>
                {offerText(offer.bytes)}
                <button type="button" className="quick-model-get" onClick={() => void dictation.downloadModel()}>
                  Download
                </button>
              </>
            ) : (
              `Downloading the speech model… ${downloadPercent(offer)}%`
            )}
          </span>
        ) : (
          <span className={status?.error ? "quick-status error" : "quick-status"}>{status?.text ?? ""}</span>
        )}
        <button type="button" className="quick-save" disabled={!canSave} onClick={() => void page.save()}>
          {daily ? "Add" : "Save"}
          <span className="quick-save-keys">
            <kbd>Ctrl</kbd>
            <kbd>↵</kbd>
          </span>
        </button>
      </footer>
    </div>
  );
}
