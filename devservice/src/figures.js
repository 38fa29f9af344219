// The CO2e figures of a link (README.md, "Figures of a link", gives the
// formula and the reasoning behind its constants).

// grams of CO2e per decimal megabyte sent as an attachment, per recipient
export const ATTACHMENT_G_PER_MB = 19;
// grams of CO2e per decimal megabyte stored once behind a link
export const LINK_G_PER_MB = 2;

// name → [grams of CO2e per unit, unit]
export const EQUIVALENTS = [
  ['plane', 0.23, 'm'],
  ['train', 0.03, 'm'],
  ['car', 0.2, 'm'],
  ['page', 5, 'A4'],
  ['water', 2, 'L'],
];

const round2 = (x) => Math.round(x * 100) / 100;

// totalBytes: the sum of the stored documents' sizes; recipients >= 1.
export function sparedCarbon(totalBytes, recipients) {
  const mb = totalBytes / 1e6;
  return round2(Math.max(0, mb * (ATTACHMENT_G_PER_MB * recipients - LINK_G_PER_MB)));
}

export function counters(spared) {
  return EQUIVALENTS.map(([name, gramsPerUnit, unit]) => ({
    name, value: round2(spared / gramsPerUnit), unit,
  }));
}
