import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../shared";
import { channel, invoke } from "../shared/host";
import { createDailyDraft } from "./dailyDraft";
import { createDictation } from "./dictation";
import { catchEarlyKeys } from "./earlyKeys";
import { QuickNote } from "./QuickNote";
import { createQuickPage } from "./quickPage";
import "./quick.css";

// Kept from the first moment, before the editor exists.
const early = catchEarlyKeys(document);
const page = createQuickPage({ invoke, now: () => new Date(), draft: createDailyDraft() });
const dictation = createDictation({ invoke, channel, store: page.store, startNew: () => page.startNew() });

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QuickNote page={page} dictation={dictation} early={early} />
  </StrictMode>,
);
