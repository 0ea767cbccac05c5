// Placeholder entry for the quick-note page; the page itself replaces this file.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../shared";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <main className="quick" />
  </StrictMode>,
);
