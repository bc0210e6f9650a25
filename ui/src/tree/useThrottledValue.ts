import { startTransition, useEffect, useRef, useState } from "react";

// `value`, taken over at most once per `intervalMs`: a change after a quiet
// spell shows at once, changes in quick succession show together (as a low
// priority redraw, so frames keep coming while it runs), and the last one
// always shows. A new `resetKey` (another data source, say) shows its value
// at once and starts a quiet spell.
export function useThrottledValue<T>(value: T, intervalMs: number, resetKey?: unknown): T {
  const [shown, setShown] = useState({ value, resetKey });
  const lastShownAt = useRef(Number.NEGATIVE_INFINITY);
  const sameKey = Object.is(shown.resetKey, resetKey);
  const pending = sameKey && !Object.is(shown.value, value);
  const direct = !sameKey || (pending && Date.now() - lastShownAt.current >= intervalMs);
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
    }, lastShownAt.current + intervalMs - Date.now());
    return () => clearTimeout(timer);
  }, [direct, pending, sameKey, value, resetKey, intervalMs]);
  return direct ? value : shown.value;
}
