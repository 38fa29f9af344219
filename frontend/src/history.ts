// In-memory history: the page never shows an address. Same shape as the
// router's memory history, with the back step written to the console.
export interface PageHistory {
  get(): string;
  set(change: { value: string; replace?: boolean; scroll?: boolean }): void;
  go(delta: number): void;
  back(): void;
  forward(): void;
  listen(listener: (value: string) => void): () => void;
}

export function createPageHistory(): PageHistory {
  const entries = ["/"];
  let index = 0;
  const listeners: Array<(value: string) => void> = [];
  const notify = (value: string) => listeners.slice().forEach((l) => l(value));
  const go = (delta: number) => {
    index = Math.max(0, Math.min(index + delta, entries.length - 1));
    if (delta < 0) console.log(entries[index]);
    notify(entries[index]);
  };
  return {
    get: () => entries[index],
    set({ value, replace }) {
      if (replace) {
        entries[index] = value;
      } else {
        entries.splice(index + 1, entries.length - index - 1, value);
        index++;
      }
      notify(value);
    },
    go,
    back: () => go(-1),
    forward: () => go(1),
    listen(listener) {
      listeners.push(listener);
      return () => {
        const at = listeners.indexOf(listener);
        if (at >= 0) listeners.splice(at, 1);
      };
    },
  };
}
