import { onMount } from "solid-js";
import { useNavigate } from "@solidjs/router";
import { useQueryClient } from "@tanstack/solid-query";
import { useLogin } from "../../actions";
import { userConfigQuery, userQuery } from "../../cache";
import { ScreenContainer } from "../../components/ScreenContainer";
import { Spinner } from "../../components/Spinner";
import { useBackend } from "../../context";

export function Connecting() {
  const client = useBackend();
  const cache = useQueryClient();
  const navigate = useNavigate();
  const login = useLogin();

  // Picks the first real screen from what the cache holds, or from a first
  // answer of the back end; a request already in flight is awaited, not sent
  // again.
  onMount(async () => {
    try {
      const [user, config] = await Promise.all([
        cache.ensureQueryData(userQuery(client)),
        cache.ensureQueryData(userConfigQuery(client)),
      ]);
      if (user) navigate("/upload");
      else if (config.defaultRemote?.autoConnect === true) login();
      else if ((config.sessions?.length ?? 0) > 0) navigate("/auth/select");
      else navigate("/auth/init");
    } catch (err) {
      console.warn(err);
      navigate("/auth/error");
    }
  });

  return (
    <ScreenContainer>
      <div class="mt-12 flex flex-col items-center text-center">
        <h1 class="text-lg">Connexion au serveur</h1>
        <p class="text-lg text-grey-500">Merci de patienter</p>
        <Spinner class="mt-5" />
      </div>
    </ScreenContainer>
  );
}
