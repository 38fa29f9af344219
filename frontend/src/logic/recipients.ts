// The whole number at the start of the typed text; an entry that gives no
// number, or one below 1, counts as one recipient, the least a link has.
export function recipientCountFrom(text: string): number {
  const n = parseInt(text, 10);
  return Number.isNaN(n) || n < 1 ? 1 : n;
}
