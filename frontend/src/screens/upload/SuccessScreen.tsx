import { createEffect, createSignal, For } from "solid-js";
import { useNavigate } from "@solidjs/router";
import { useLatestUpload } from "../../actions";
import { Button } from "../../components/Button";
import { useBackend } from "../../context";
import { counterLook } from "../../logic/counters";
import { formatFigure } from "../../logic/figures";
import { LinkCopy } from "./LinkCopy";

export function SuccessScreen() {
  const client = useBackend();
  const navigate = useNavigate();
  const record = useLatestUpload("success");
  const link = () => record()?.data?.data;

  // The record stays until the next upload; without one there is nothing
  // to show.
  createEffect(() => {
    if (!record()) navigate("/upload");
  });
  const [copied, setCopied] = createSignal(record()?.data?.copied ?? false);
  const copyAgain = async () => setCopied(await client.copyLink(link()?.text ?? ""));

  const spared = () => formatFigure(link()?.sparedCarbon ?? 0, "gram");
  const cumulated = () => formatFigure(link()?.userCarbon ?? 0, "gram");

  return (
    <div class="absolute inset-0 flex h-screen w-screen flex-col items-center justify-between bg-white px-8 py-4 text-center">
      <h1 class="text-xl font-semibold text-teal uppercase">Bravo !</h1>
      <p>
        Votre lien <span class="font-semibold text-accent">ormel.vik</span> vous permet de réaliser des économies de
        CO2e
      </p>
      <div class="relative mt-4 h-52 w-52 shrink-0 overflow-hidden rounded-full rounded-tr-none bg-linear-to-tr from-forest to-accent text-grey-100 shadow-xl">
        <div class="pt-10">
          <p class="text-4xl font-bold" data-figure="spared">
            {spared().value} {spared().unit}
          </p>
          <p class="text-xl font-medium">de CO2e</p>
        </div>
        <div class="absolute -bottom-20 left-1/2 h-40 w-40 -translate-x-1/2 rounded-full bg-grey-100 p-4 text-accent">
          <p class="text-lg font-semibold" data-figure="cumulated">
            {cumulated().value} {cumulated().unit}
          </p>
          <p class="font-semibold">cumulés</p>
        </div>
      </div>
      <ul class="mt-8 flex w-full justify-around">
        <For each={link()?.counters ?? []}>
          {(counter) => {
            const look = counterLook(counter.name);
            const figure = formatFigure(counter.value, look.family);
            return (
              <li class="flex flex-col items-center" data-counter={counter.name}>
                <img class="w-16" src={look.icon} alt={look.label} />
                <p class="mt-1 text-darkest">
                  <span class="text-xl font-semibold">{figure.value}</span>{" "}
                  <span class="text-lg font-thin">{figure.unit}</span>
                </p>
              </li>
            );
          }}
        </For>
      </ul>
      <div class="mt-4">
        <p class="font-bold">Vos fichiers ont bien été enregistrés.</p>
        <LinkCopy url={link()?.url ?? ""} copied={copied()} onCopy={copyAgain} />
      </div>
      <div class="mt-4 flex flex-col gap-2">
        <Button color="primary" onClick={() => client.sendEmail(link()?.text ?? "")}>
          Envoyer par email
        </Button>
        <Button color="secondary" onClick={() => navigate("/upload")}>
          Recommencer
        </Button>
      </div>
    </div>
  );
}
