import { createContext, useContext, type ParentProps } from "solid-js";
import type { BackendClient } from "./backend/client";

const BackendContext = createContext<BackendClient>();

export function BackendProvider(props: ParentProps<{ client: BackendClient }>) {
  return <BackendContext.Provider value={props.client}>{props.children}</BackendContext.Provider>;
}

export function useBackend(): BackendClient {
  const client = useContext(BackendContext);
  if (!client) throw new Error("no back-end client");
  return client;
}
