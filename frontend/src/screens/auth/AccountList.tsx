import { createEffect, For } from "solid-js";
import { useNavigate } from "@solidjs/router";
import { useQuery } from "@tanstack/solid-query";
import { useLogin } from "../../actions";
import type { Session } from "../../backend/records";
import { sessionsQuery } from "../../cache";
import { ListCard } from "../../components/ListCard";
import { ScreenContainer } from "../../components/ScreenContainer";
import { useBackend } from "../../context";

function logoOf(session: Session): string | undefined {
  const name = session.user?.organization?.logoImageName;
  // Without a logo name there is nothing to load: the card shows the building.
  return name ? `${session.baseUrl}/public/${name}` : undefined;
}

export function AccountList() {
  const client = useBackend();
  const navigate = useNavigate();
  const login = useLogin();
  const sessions = useQuery(() => sessionsQuery(client));

  createEffect(() => {
    if (sessions.isSuccess && (sessions.data ?? []).length === 0) navigate("/auth/init");
  });

  return (
    <ScreenContainer class="justify-between overflow-y-auto">
      <div>
        <h1 class="mt-8 mb-4 text-xl">Connexions récentes</h1>
        <ul class="mb-6 flex flex-col gap-2 py-2">
          <For each={sessions.data ?? []}>
            {(session) => (
              <li>
                <ListCard
                  title={session.user?.organization?.name ?? ""}
                  description={session.user?.email ?? ""}
                  imgSrc={logoOf(session)}
                  onClick={() => login({ sId: session.id })}
                />
              </li>
            )}
          </For>
        </ul>
      </div>
      <button
        type="button"
        class="w-full text-center text-grey-600 transition-colors hover:text-grey-900"
        onClick={() => navigate("/auth/add")}
      >
        Ajouter un compte
      </button>
    </ScreenContainer>
  );
}
