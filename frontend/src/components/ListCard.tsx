import { createSignal, Show, type JSX } from "solid-js";
import { BuildingIcon } from "./icons";

export interface ListCardProps {
  title: string | JSX.Element;
  description: string;
  imgSrc?: string;
  img?: JSX.Element;
  onClick: () => void;
}

export function ListCard(props: ListCardProps) {
  const [failed, setFailed] = createSignal(false);
  const fallback = <BuildingIcon class="h-8 w-8 text-grey-500" />;
  return (
    <button
      type="button"
      class="flex w-full items-center gap-2 rounded-full border border-grey-200 px-4 py-3 text-left shadow-sm transition-colors hover:bg-grey-50"
      onClick={() => props.onClick()}
    >
      <div class="flex w-12 shrink-0 items-center justify-center p-1">
        <Show when={props.imgSrc !== undefined} fallback={props.img ?? fallback}>
          <Show when={!failed()} fallback={fallback}>
            {/* The card's own text names it; the logo would say it twice. */}
            <img class="w-full" src={props.imgSrc} alt="" onError={() => setFailed(true)} />
          </Show>
        </Show>
      </div>
      <div class="min-w-0 flex-1">
        <div>{props.title}</div>
        <div class="truncate text-grey-500">{props.description}</div>
      </div>
    </button>
  );
}
