import { render } from "solid-js/web";
import { QueryClientProvider } from "@tanstack/solid-query";
import "./styles.css";
import { windowBridge } from "./backend/bridge";
import { BackendClient } from "./backend/client";
import { createPageCache } from "./cache";
import { followConfigSaves } from "./config-saved";
import { BackendProvider } from "./context";
import { createPageHistory } from "./history";
import { App } from "./App";

// The screens' text stays hidden until its face is in (font-display:
// block): ask for the regular face now, while the page starts, rather than
// once the first screen has been laid out.
void document.fonts.load('400 1em "Montserrat"').catch(() => {});

const client = new BackendClient(windowBridge());
followConfigSaves(client);
const cache = createPageCache();
const history = createPageHistory();
history.set({ value: "/auth/", replace: true });

render(
  () => (
    <BackendProvider client={client}>
      <QueryClientProvider client={cache}>
        <App history={history} />
      </QueryClientProvider>
    </BackendProvider>
  ),
  document.getElementById("root")!,
);
