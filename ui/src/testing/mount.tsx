// The React mount every component test shares: a fresh root in a host element
// per test, unmounted and removed after it, with React's act() environment on.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mount {
  // The current test's host element (a new one for each test).
  readonly host: HTMLDivElement;
  // The current test's root, for tests that render inside an act() of their own.
  readonly root: Root;
  render(node: ReactNode): void;
}

// Call at the top of a test file (or a describe block): each test gets its own
// host and root, and what a test mounted is gone before the next one starts.
export function useMount(): Mount {
  let host: HTMLDivElement | null = null;
  let root: Root | null = null;
  beforeEach(() => {
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
  });
  afterEach(() => {
    const r = root;
    if (r) act(() => r.unmount());
    host?.remove();
    root = null;
    host = null;
  });
  return {
    get host() {
      if (!host) throw new Error("useMount: no test is running");
      return host;
    },
    get root() {
      if (!root) throw new Error("useMount: no test is running");
      return root;
    },
    render(node: ReactNode) {
      const r = root;
      if (!r) throw new Error("useMount: no test is running");
      act(() => r.render(node));
    },
  };
}

// A bubbling, cancelable mouse event, dispatched inside act().
export function mouse(el: Element | Document | Window, type: string, init: MouseEventInit = {}) {
  act(() => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, ...init })));
}
