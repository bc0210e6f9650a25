import { useCallback, useEffect, useRef, useState } from "react";
import { copyText } from "../ipc/clipboard";

// Copies a text from a click and says "Copied" for `ms` — only once the
// clipboard write has succeeded. A refused write shows nothing and is not
// left as an unhandled rejection; each successful copy shows the mark for its
// own full time.
export function useCopyFeedback(ms = 1500): { copied: boolean; copy: (text: string) => void } {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(timer.current);
    };
  }, []);
  const copy = useCallback(
    (text: string) => {
      copyText(text).then(
        () => {
          if (!mounted.current) return;
          clearTimeout(timer.current);
          setCopied(true);
          timer.current = setTimeout(() => setCopied(false), ms);
        },
        () => {
          if (!mounted.current) return;
          clearTimeout(timer.current);
          setCopied(false);
        },
      );
    },
    [ms],
  );
  return { copied, copy };
}
