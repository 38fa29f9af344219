import { describe, expect, it } from "vitest";
import { splitForMiddleCut } from "../../src/logic/middle-cut";

describe("splitForMiddleCut", () => {
  it.each([
    // The extension and six characters before it always show.
    ["IMG_0001.jpg", "IM", "G_0001.jpg"],
    ["rapport annuel de l'exercice 2024 version finale.pdf", "rapport annuel de l'exercice 2024 version ", "finale.pdf"],
    ["archive.tar.gz", "archi", "ve.tar.gz"],
    // A name shorter than what is kept is all tail.
    ["a.txt", "", "a.txt"],
    // No extension, a leading dot, or an "extension" too long to be one:
    // the last six characters.
    ["LISEZMOI", "LI", "SEZMOI"],
    [".bashrc", ".", "bashrc"],
    ["notes.de-reunion-du-lundi", "notes.de-reunion-du", "-lundi"],
    // What a reader sees as one character stays whole: the emoji with its
    // variation selector, the "e" with its combining accent.
    ["photo 🏖️🏖️🏖️🏖️🏖️🏖️🏖️.png", "photo 🏖️", "🏖️🏖️🏖️🏖️🏖️🏖️.png"],
    ["rapport d'été.txt".normalize("NFD"), "rapport", " d'été.txt".normalize("NFD")],
  ])("%s", (name, head, tail) => {
    expect(splitForMiddleCut(name)).toEqual({ head, tail });
    expect(head + tail).toBe(name);
  });
});
