import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../shared";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <div className="pill-stage" />
  </StrictMode>,
);
