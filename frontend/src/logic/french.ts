// French as it is printed: a decimal comma, thin spaces between groups of
// thousands and before "!", "?", ":" and ";", and a space that never breaks
// between a figure and what it counts.

// Narrow no-break space: groups of thousands, and before ! ? : ;
export const NNBSP = "\u202f";
// No-break space: between a figure and its unit or the word it counts.
export const NBSP = "\u00a0";

// `value` rounded to one decimal, without a trailing zero: 1234.56 gives
// "1 234,6", 2 gives "2", -0.5 gives "−0,5".
export function frenchNumber(value: number): string {
  if (!Number.isFinite(value)) return String(value);
  const tenths = Math.round(Math.abs(value) * 10);
  const whole = Math.floor(tenths / 10);
  const decimal = tenths % 10;
  const grouped = String(whole).replace(/\B(?=(\d{3})+$)/g, NNBSP);
  const sign = value < 0 && tenths > 0 ? "\u2212" : "";
  return sign + grouped + (decimal ? "," + decimal : "");
}

// Zero and one take the singular in French.
export function counted(n: number, singular: string, plural: string): string {
  return `${frenchNumber(n)}${NBSP}${Math.abs(n) < 2 ? singular : plural}`;
}

const SIZE_UNITS = ["o", "ko", "Mo", "Go", "To"];

// Sizes in bytes, in the decimal units that file managers show: "1,2 Go".
export function frenchSize(bytes: number): string {
  let unit = 0;
  let shown = bytes;
  // Moves up a unit once the rounded figure would read 1000 or more.
  while (unit < SIZE_UNITS.length - 1 && Math.round(shown * 10) / 10 >= 1000) {
    shown /= 1000;
    unit++;
  }
  return `${frenchNumber(unit === 0 ? Math.round(shown) : shown)}${NBSP}${SIZE_UNITS[unit]}`;
}

// A rate in bytes per second to two figures, so that it holds still while
// it moves a little: "410 Mo/s", "12 Mo/s", "1,2 Mo/s".
export function frenchRate(bytesPerSecond: number): string {
  let scale = 1;
  while (bytesPerSecond / scale >= 1000 && scale < 1e12) scale *= 1000;
  const inUnit = bytesPerSecond / scale;
  const step = inUnit >= 100 ? 10 : inUnit >= 10 ? 1 : 0.1;
  return `${frenchSize(Math.round(inUnit / step) * step * scale)}/s`;
}

// A time still to wait, in seconds, as roughly as a person says it: "quelques
// secondes", "environ 30 s", "environ 4 min", "environ 1 h 20 min".
export function frenchTimeLeft(seconds: number): string {
  if (seconds < 10) return "quelques secondes";
  if (seconds < 55) return `environ ${Math.round(seconds / 10) * 10}${NBSP}s`;
  const minutes = Math.max(1, Math.round(seconds / 60));
  if (minutes < 60) return `environ ${minutes}${NBSP}min`;
  const [h, m] = [Math.floor(minutes / 60), minutes % 60];
  return `environ ${h}${NBSP}h` + (m ? ` ${m}${NBSP}min` : "");
}
