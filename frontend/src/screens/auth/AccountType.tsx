import { Show } from "solid-js";
import { useNavigate } from "@solidjs/router";
import { useLogin } from "../../actions";
import { Button } from "../../components/Button";
import { BuildingIcon, PersonIcon } from "../../components/icons";
import { ListCard } from "../../components/ListCard";
import { ScreenContainer } from "../../components/ScreenContainer";
import { useEscape } from "../../components/escape";

export function AccountType(props: { title: string; back: boolean }) {
  const navigate = useNavigate();
  const login = useLogin();
  if (props.back) useEscape(() => navigate(-1));
  return (
    <ScreenContainer class="justify-between">
      <div>
        <h1 class="my-8 text-xl">{props.title}</h1>
        <div class="flex flex-col gap-3">
          <ListCard
            title={
              <span>
                ormel<span class="text-deep">.</span>vik
              </span>
            }
            description="Compte individuel"
            img={<PersonIcon class="h-8 w-8 text-grey-500" />}
            onClick={() => login()}
          />
          <ListCard
            title="Entreprise"
            description="Compte organisation"
            img={<BuildingIcon class="h-8 w-8 text-grey-500" />}
            onClick={() => navigate("/auth/organization")}
          />
        </div>
      </div>
      <Show when={props.back}>
        <div class="flex justify-center">
          <Button type="link" color="secondary" onClick={() => navigate(-1)}>
            Retour
          </Button>
        </div>
      </Show>
    </ScreenContainer>
  );
}

export const AccountTypeInit = () => <AccountType title="Type de compte" back={false} />;
export const AccountTypeAdd = () => <AccountType title="Ajouter un compte" back={true} />;
