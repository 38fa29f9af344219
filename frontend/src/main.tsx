import { render } from "solid-js/web";
import { QueryClientProvider } from "@tanstack/solid-query";
import "./styles.css";
import { windowBridge } from "./backend/bridge";
import { BackendClient } from "./backend/client";
import { createPageCache } from "./cache";
import { BackendProvider } from "./context";
import { createPageHistory } from "./history";
import { App } from "./App";

const client = new BackendClient(windowBridge());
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
