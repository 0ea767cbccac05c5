import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../shared";
import { channel, holdKeys, invoke } from "../shared/host";
import { createDailyDraft } from "./dailyDraft";
import { createDictation } from "./dictation";
import { QuickNote } from "./QuickNote";
import { createQuickPage } from "./quickPage";
import { createUnsavedStore } from "./unsavedNote";
import "./quick.css";

// What the user types before the editor exists waits with the host, which hands it over, in
// order, once the editor has the focus.
const keysReady = holdKeys();
const page = createQuickPage({
  invoke,
  now: () => new Date(),
  draft: createDailyDraft(),
  unsaved: createUnsavedStore(),
});
const dictation = createDictation({ invoke, channel, store: page.store, startNew: () => page.startNew() });
page.attachDictation(dictation);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QuickNote page={page} dictation={dictation} keysReady={keysReady} />
  </StrictMode>,
);
