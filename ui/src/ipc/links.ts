// The link rule: a click that the page did not handle, made with the main
// button and without Meta or Alt, on a link that opens a new window (or with
// Ctrl or Shift held), to an http, https, mailto or tel address, is opened
// by the desktop through the window's opener, not followed in the web view.
// Every other click goes on as usual. The rule listens on the window in the
// bubbling phase, so every handler of the page has run (and may have
// cancelled the click) before it looks.
import { openUrl } from "./facilities";

const SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

type Open = (url: string) => Promise<void>;

// The address the desktop should open for this click, or null.
export function linkToOpen(e: MouseEvent, baseURI: string): string | null {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return null;
  const link = e
    .composedPath()
    .find((el): el is Element => el instanceof Element && el.localName === "a" && "href" in el);
  if (!link) return null;
  const href = (link as HTMLAnchorElement | SVGAElement).href;
  const raw = typeof href === "string" ? href : href.baseVal;
  if (!raw) return null;
  const target = (link as HTMLAnchorElement | SVGAElement).target;
  const targetText = typeof target === "string" ? target : target?.baseVal;
  if (!(targetText === "_blank" || e.ctrlKey || e.shiftKey)) return null;
  let url: URL;
  try {
    url = new URL(raw, baseURI);
  } catch {
    return null;
  }
  return SCHEMES.has(url.protocol) ? url.href : null;
}

// Installed once by the page at start; returns the way to remove it.
export function installLinkRule(target: Window = window, open: Open = openUrl): () => void {
  const onClick = (e: MouseEvent) => {
    const url = linkToOpen(e, target.document.baseURI);
    if (url === null) return;
    e.preventDefault();
    open(url).catch((err) => console.error(err));
  };
  target.addEventListener("click", onClick);
  return () => target.removeEventListener("click", onClick);
}
