import { createSignal } from "solid-js";
import { useNavigate } from "@solidjs/router";
import { useLogin } from "../../actions";
import { Button } from "../../components/Button";
import { ScreenContainer } from "../../components/ScreenContainer";
import { useEscape } from "../../components/escape";

export function Organization() {
  const navigate = useNavigate();
  const login = useLogin();
  const [address, setAddress] = createSignal("");
  let field!: HTMLInputElement;
  useEscape(() => navigate(-1));

  return (
    <ScreenContainer>
      <form
        class="mt-8 flex flex-1 flex-col justify-between"
        onSubmit={(e) => {
          e.preventDefault();
          // Enter in the field submits without always committing it first;
          // the address sent is the one the form just validated.
          setAddress(field.value);
          login({ baseUrl: address() });
        }}
      >
        <div>
          <h1>
            <label class="mb-2 block" for="organization-address">
              Adresse Ormel.Vik de votre entreprise
            </label>
          </h1>
          <input
            ref={field}
            id="organization-address"
            name="address"
            type="url"
            class="mb-4 w-full rounded border border-grey-500 bg-grey-100 px-4 py-2 shadow-sm"
            placeholder="https://ormelvik.mon-entreprise.fr"
            value={address()}
            onChange={(e) => setAddress(e.currentTarget.value)}
          />
        </div>
        <div class="flex justify-center">
          <Button color="primary" submit>
            Ajouter
          </Button>
        </div>
      </form>
      <div class="mt-2 flex justify-center">
        <Button color="secondary" onClick={() => navigate(-1)}>
          Retour
        </Button>
      </div>
    </ScreenContainer>
  );
}
