import { Show, type JSX } from "solid-js";
import { useIsMutating, useQuery } from "@tanstack/solid-query";
import logo from "../assets/logo.svg";
import { useLogout } from "../actions";
import { userConfigQuery, userQuery } from "../cache";
import { GlobeIcon, SignOutIcon } from "../components/icons";
import { SlideTransition } from "../components/SlideTransition";
import { useBackend } from "../context";

export function Frame(props: { children?: JSX.Element }) {
  const client = useBackend();
  const user = useQuery(() => userQuery(client));
  const config = useQuery(() => userConfigQuery(client));
  const logout = useLogout();
  // Signing out would pull the account from under an upload: not while one runs.
  const uploading = useIsMutating(() => ({ mutationKey: ["upload"] }));
  const signedIn = () => !!user.data;
  const canSignOut = () => signedIn() && config.data?.defaultRemote?.autoConnect !== true && uploading() === 0;

  return (
    <div class="absolute inset-0 flex h-screen w-screen flex-col overflow-hidden bg-white">
      {/* The banner holds the logo and the account's buttons: screen readers
          find them as one landmark, before the screen's own. */}
      <header class="shrink-0 pt-8 pl-8">
        <img class="h-6" src={logo} alt="ormel.vik" />
        <Show when={signedIn()}>
          <button
            type="button"
            class={`absolute top-8 text-grey-700 ${canSignOut() ? "right-14" : "right-8"}`}
            aria-label="Ouvrir le tableau de bord"
            title="Tableau de bord"
            onClick={() => client.openDashboard().catch((err) => console.warn(err))}
          >
            <GlobeIcon class="h-6 w-6" />
          </button>
        </Show>
        <Show when={canSignOut()}>
          <button
            type="button"
            class="absolute top-8 right-6 text-grey-700"
            aria-label="Se déconnecter"
            title="Se déconnecter"
            onClick={logout}
          >
            <SignOutIcon class="h-6 w-6" />
          </button>
        </Show>
      </header>
      <main class="relative flex-1">
        <SlideTransition>{props.children}</SlideTransition>
      </main>
    </div>
  );
}
