import { startTransition, useEffect, useRef, useState } from "react";

// `value`, taken over at most once per `intervalMs`: a change after a quiet
// spell shows at once, changes in quick succession show together, and the
// last one always shows. The redraw is low priority, so frames keep coming
// while it runs. While `resetKey` differs from the one of the value shown
// (another data source, say), `value` itself is answered.
export function useThrottledValue<T>(value: T, intervalMs: number, resetKey?: unknown): T {
  const [shown, setShown] = useState({ value, resetKey });
  const lastShownAt = useRef(Number.NEGATIVE_INFINITY);
  const sameKey = Object.is(shown.resetKey, resetKey);
  useEffect(() => {
    if (sameKey && Object.is(shown.value, value)) return;
    const wait = sameKey ? Math.max(0, lastShownAt.current + intervalMs - Date.now()) : 0;
    const timer = setTimeout(() => {
      lastShownAt.current = Date.now();
      startTransition(() => setShown({ value, resetKey }));
    }, wait);
    return () => clearTimeout(timer);
  }, [value, resetKey, sameKey, shown, intervalMs]);
  return sameKey ? shown.value : value;
}
