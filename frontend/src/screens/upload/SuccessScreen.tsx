import { createEffect, createSignal, For, onCleanup } from "solid-js";
import { useNavigate } from "@solidjs/router";
import { useLatestUpload } from "../../actions";
import { Button } from "../../components/Button";
import { fitWidth } from "../../components/fit-width";
import { announce } from "../../components/LiveRegion";
import { useBackend } from "../../context";
import { counterLook } from "../../logic/counters";
import { figureText, formatFigure } from "../../logic/figures";
import { NBSP, NNBSP } from "../../logic/french";
import { LinkCopy, linkCopyText } from "./LinkCopy";

const SAVED = "Vos fichiers ont bien été enregistrés.";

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
  // A link that waits for the window's focus to reach the clipboard is
  // said to be copied once it is there.
  createEffect(() => {
    const text = link()?.text;
    if (!text || copied()) return;
    onCleanup(
      client.whenCopiedLate(text, () => {
        setCopied(true);
        announce(linkCopyText(true));
      }),
    );
  });
  const copyAgain = async () => {
    const now = await client.copyLink(link()?.text ?? "");
    setCopied(now);
    // The sentence changes where the user is not: the button keeps the focus.
    announce(linkCopyText(now));
  };

  const spared = () => formatFigure(link()?.sparedCarbon ?? 0, "gram");
  const cumulated = () => formatFigure(link()?.userCarbon ?? 0, "gram");
  const counters = () => link()?.counters ?? [];

  // The column has no room to spare at 400 x 700 with every part shown:
  // the space left is shared out between the parts instead of fixed gaps,
  // and the figures shrink rather than break or push the row wider. The
  // green of texts is the deeper one, which reads at 4.5:1 on white and
  // under the light grey (so is the badge's gradient).
  return (
    <main
      class="absolute inset-0 flex h-screen w-screen flex-col items-center justify-between gap-2 bg-white px-8 py-4 text-center"
      data-announce={`Bravo${NNBSP}! ${SAVED} ${linkCopyText(copied())}`}
    >
      <h1 class="text-xl font-semibold text-teal uppercase">{`Bravo${NNBSP}!`}</h1>
      <p>
        Votre lien <span class="font-semibold text-deep">ormel.vik</span> vous permet de réaliser des économies de CO₂e
      </p>
      <div class="relative h-52 w-52 shrink-0 overflow-hidden rounded-full rounded-tr-none bg-linear-to-tr from-forest to-deep text-grey-100 shadow-xl">
        <div class="px-4 pt-10">
          <p class="overflow-hidden text-4xl font-bold whitespace-nowrap" ref={fitWidth} data-figure="spared">
            {figureText(spared())}
          </p>
          <p class="text-xl font-medium">de CO₂e</p>
        </div>
        <div class="absolute -bottom-20 left-1/2 h-40 w-40 -translate-x-1/2 rounded-full bg-grey-100 p-4 text-deep">
          <p class="overflow-hidden text-lg font-semibold whitespace-nowrap" ref={fitWidth} data-figure="cumulated">
            {figureText(cumulated())}
          </p>
          <p class="font-semibold">cumulés</p>
        </div>
      </div>
      <ul
        class="grid w-full shrink-0 gap-1"
        style={{ "grid-template-columns": `repeat(${Math.max(counters().length, 1)}, minmax(0, 1fr))` }}
      >
        <For each={counters()}>
          {(counter) => {
            const look = counterLook(counter.name);
            const figure = formatFigure(counter.value, look.family);
            return (
              <li class="flex min-w-0 flex-col items-center" data-counter={counter.name}>
                <img class="w-16" src={look.icon} alt={look.label} />
                <p class="mt-1 w-full overflow-hidden leading-7 whitespace-nowrap text-darkest" ref={fitWidth}>
                  <span class="text-[1.25em] font-semibold">{figure.value}</span>
                  {NBSP}
                  <span class="text-[1.125em] font-thin">{figure.unit}</span>
                </p>
              </li>
            );
          }}
        </For>
      </ul>
      <div class="w-full">
        <p class="font-bold">{SAVED}</p>
        <LinkCopy url={link()?.url ?? ""} copied={copied()} onCopy={copyAgain} />
      </div>
      <div class="flex flex-col gap-2">
        <Button color="primary" onClick={() => client.sendEmail(link()?.text ?? "")}>
          Envoyer par email
        </Button>
        <Button color="secondary" onClick={() => navigate("/upload")}>
          Recommencer
        </Button>
      </div>
    </main>
  );
}
