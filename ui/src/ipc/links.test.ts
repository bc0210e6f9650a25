import { afterEach, describe, expect, it, vi } from "vitest";
import { installLinkRule } from "./links";

// Each case: the link's address and target, the click's settings, whether a
// handler of the page cancels it, and what the desktop is asked to open.
const cases: [string, string, MouseEventInit, boolean, string | null][] = [
  ["https://example.com/blank", "_blank", {}, false, "https://example.com/blank"],
  ["http://example.com/ctrl", "", { ctrlKey: true }, false, "http://example.com/ctrl"],
  ["mailto:a@example.com", "", { shiftKey: true }, false, "mailto:a@example.com"],
  ["tel:+100", "_blank", {}, false, "tel:+100"],
  ["HTTPS://Example.com/Case", "_blank", {}, false, "https://example.com/Case"],
  ["https://example.com/plain", "", {}, false, null],
  ["https://example.com/alt", "_blank", { altKey: true }, false, null],
  ["https://example.com/meta", "_blank", { metaKey: true }, false, null],
  ["https://example.com/middle", "_blank", { button: 1 }, false, null],
  ["https://example.com/handled", "_blank", {}, true, null],
  ["file:///etc/passwd", "_blank", {}, false, null],
  ["javascript:alert(1)", "_blank", {}, false, null],
  ["dovra://localhost/x", "_blank", {}, false, null],
];

describe("the link rule", () => {
  const removers: (() => void)[] = [];
  // After the rule: jsdom cannot follow a link, so nothing may be followed.
  const stay = (e: Event) => e.preventDefault();
  afterEach(() => {
    window.removeEventListener("click", stay);
    while (removers.length) removers.pop()!();
    document.body.innerHTML = "";
  });

  it.each(cases)("%s (target %j, %j, handled %j) opens %j", (href, target, init, handled, expected) => {
    const open = vi.fn(() => Promise.resolve());
    removers.push(installLinkRule(window, open));
    window.addEventListener("click", stay);
    const a = document.createElement("a");
    a.href = href;
    if (target) a.target = target;
    const span = document.createElement("span");
    a.appendChild(span);
    document.body.appendChild(a);
    if (handled) a.addEventListener("click", (e) => e.preventDefault());
    const click = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
    span.dispatchEvent(click);
    if (expected === null) {
      expect(open).not.toHaveBeenCalled();
    } else {
      expect(open).toHaveBeenCalledWith(expected);
      expect(click.defaultPrevented).toBe(true);
    }
  });

  it("asks the window's opener through the bridge", async () => {
    const fetchSpy = vi.fn(async () => new Response("null", { status: 200 }));
    vi.stubGlobal("fetch", fetchSpy);
    try {
      removers.push(installLinkRule(window));
      window.addEventListener("click", stay);
      const a = document.createElement("a");
      a.href = "https://example.com/bridge";
      a.target = "_blank";
      document.body.appendChild(a);
      a.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 }));
      await vi.waitFor(() => expect(fetchSpy).toHaveBeenCalled());
      const [path, init] = fetchSpy.mock.calls[0] as unknown as [string, RequestInit];
      expect(path).toBe("/ipc");
      expect(JSON.parse(String(init.body))).toEqual({
        cmd: "plugin:opener|open_url",
        args: { url: "https://example.com/bridge" },
      });
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
