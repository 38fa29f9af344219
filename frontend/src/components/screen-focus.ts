import { announce } from "./LiveRegion";

// A new screen starts where the user reads: its heading takes the focus (the
// leaving screen is inert, so the focus would otherwise fall to the page's
// body) and the live region says what the screen is. A screen may give a
// fuller text to say in a data-announce attribute.
export function enterScreen(screen: Element): void {
  const heading = screen.querySelector("h1");
  if (heading instanceof HTMLElement) {
    if (!heading.hasAttribute("tabindex")) heading.tabIndex = -1;
    heading.focus({ preventScroll: true });
  }
  const fuller = screen.matches("[data-announce]") ? screen : screen.querySelector("[data-announce]");
  const said = fuller?.getAttribute("data-announce") ?? heading?.textContent ?? "";
  announce(said, screen);
}
