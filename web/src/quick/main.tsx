import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../shared";
import { invoke } from "../shared/host";
import { createDailyDraft } from "./dailyDraft";
import { QuickNote } from "./QuickNote";
import { createQuickPage } from "./quickPage";
import "./quick.css";

const page = createQuickPage({ invoke, now: () => new Date(), draft: createDailyDraft() });

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QuickNote page={page} />
  </StrictMode>,
);
