import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
// Loaded first so the document carries its language and theme before the first render.
import "./preferences/preferences";
import { AppShell } from "./shell/AppShell";
import "./styles/index.css";

const element = document.getElementById("root");
if (element) {
  createRoot(element).render(
    <StrictMode>
      <AppShell />
    </StrictMode>,
  );
}
