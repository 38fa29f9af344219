// A long file name is cut in its middle, never at its end: the end tells
// "IMG_0001.jpg" from "IMG_0002.jpg" and says what kind of file it is. The
// name is shown as a head that may shrink behind an ellipsis and a tail that
// always shows; together they are the whole name, so that copying the text or
// reading it aloud gives the name as it is.
const KEPT_BEFORE_EXTENSION = 6;
const LONGEST_EXTENSION = 8; // ".docx", ".tar.gz" is cut to ".gz"

const graphemes = new Intl.Segmenter("fr", { granularity: "grapheme" });

export function splitForMiddleCut(name: string): { head: string; tail: string } {
  // By what a reader sees as one character, so that no accent or emoji is
  // cut in two.
  const chars = Array.from(graphemes.segment(name), (s) => s.segment);
  const dot = chars.lastIndexOf(".");
  const extension = dot > 0 && chars.length - dot - 1 <= LONGEST_EXTENSION ? chars.length - dot : 0;
  const kept = Math.min(chars.length, extension + KEPT_BEFORE_EXTENSION);
  return { head: chars.slice(0, chars.length - kept).join(""), tail: chars.slice(chars.length - kept).join("") };
}
