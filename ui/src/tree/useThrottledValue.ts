import { startTransition, useEffect, useRef, useState } from "react";

// `value`, taken over at most once per `intervalMs`, as a low-priority
// redraw so that frames keep coming while it runs: a change after a quiet
// spell shows on the next turn, changes in quick succession show together,
// and the last one always shows. A new `resetKey` (another data source, say)
// shows its value at once, and so does its first change.
export function useThrottledValue<T>(value: T, intervalMs: number, resetKey?: unknown): T {
  const [shown, setShown] = useState({ value, resetKey });
  const lastShownAt = useRef(Number.NEGATIVE_INFINITY);
  const sameKey = Object.is(shown.resetKey, resetKey);
  const pending = sameKey && !Object.is(shown.value, value);
  const direct = !sameKey || (pending && lastShownAt.current === Number.NEGATIVE_INFINITY);
  useEffect(() => {
    if (direct) {
      lastShownAt.current = sameKey ? Date.now() : Number.NEGATIVE_INFINITY;
      setShown({ value, resetKey });
      return;
    }
    if (!pending) return;
    const timer = setTimeout(() => {
      lastShownAt.current = Date.now();
      startTransition(() => setShown({ value, resetKey }));
    }, Math.max(0, lastShownAt.current + intervalMs - Date.now()));
    return () => clearTimeout(timer);
  }, [direct, pending, sameKey, value, resetKey, intervalMs]);
  return direct ? value : shown.value;
}
