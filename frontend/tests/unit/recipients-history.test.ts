import { afterEach, describe, expect, it, vi } from "vitest";
import { recipientCountFrom } from "../../src/logic/recipients";
import { createPageHistory } from "../../src/history";

describe("recipientCountFrom", () => {
  it.each([
    ["3", 3],
    ["27", 27],
    ["2.7", 2],
    ["1e3", 1],
    ["", 1],
    ["0", 1],
    ["-4", 1],
  ])("%j gives %d", (text, count) => {
    expect(recipientCountFrom(text)).toBe(count);
  });
});

describe("page history", () => {
  afterEach(() => vi.restoreAllMocks());

  it("replaces the first entry, drops the entries after the position, and never steps before the first", () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const history = createPageHistory();
    const seen: string[] = [];
    history.listen((v) => seen.push(v));
    history.set({ value: "/auth/", replace: true });
    history.go(-1);
    expect(history.get()).toBe("/auth/");

    history.set({ value: "/auth/select" });
    history.set({ value: "/auth/add" });
    history.back();
    expect(history.get()).toBe("/auth/select");
    history.set({ value: "/auth/organization" });
    history.forward();
    expect(history.get()).toBe("/auth/organization");
    history.back();
    history.back();
    expect(history.get()).toBe("/auth/");

    expect(seen).toEqual([
      "/auth/",
      "/auth/",
      "/auth/select",
      "/auth/add",
      "/auth/select",
      "/auth/organization",
      "/auth/organization",
      "/auth/select",
      "/auth/",
    ]);
    expect(log.mock.calls.map((c) => c[0])).toEqual(["/auth/", "/auth/select", "/auth/select", "/auth/"]);
  });
});
