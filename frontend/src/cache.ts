// The page's one cache: three query entries and the records of its actions.
import { QueryClient, queryOptions } from "@tanstack/solid-query";
import type { BackendClient } from "./backend/client";

// The cache's own defaults carry the page's behaviour: entries stale at once,
// refetched on showing, focus and reconnect, three retries with back-off,
// action records kept 300000 ms after their last observer.
export function createPageCache(): QueryClient {
  return new QueryClient();
}

export const USER_REFRESH_MS = 120_000;

// How the back end's error says that the user query ran out of time.
const BACKEND_QUERY_LIMIT = "client timeout of";

// Null only when the back end answers that nobody is signed in. A failed
// query (the network, a time-out, the service failing for a while) says
// nothing about the user: the entry keeps the last user it knew.
export function userQuery(client: BackendClient) {
  return queryOptions({
    queryKey: ["user"],
    queryFn: async () => {
      try {
        return await client.getUser();
      } catch (err) {
        console.warn(err);
        throw err;
      }
    },
    refetchInterval: USER_REFRESH_MS,
    // The back end gives the query a limit of its own (60 s); asked again
    // when it ran out, a silent service would keep the start-up waiting
    // four times as long. The next refresh asks again.
    retry: (failures, err) => failures < 3 && !String(err).includes(BACKEND_QUERY_LIMIT),
  });
}

export function userConfigQuery(client: BackendClient) {
  return queryOptions({
    queryKey: ["user-config"],
    queryFn: () => client.getUserConfig(),
  });
}

export function sessionsQuery(client: BackendClient) {
  return queryOptions({
    queryKey: ["sessions"],
    queryFn: async () => {
      const sessions = await client.getSessions();
      console.log(sessions);
      return sessions;
    },
  });
}
