// Native events arrive as calls of window.__dovra.emit(name, payload), made by
// the window in the order the native side emitted them. Listeners of one
// event run in the order they were added; one that throws does not keep the
// others from running.

export interface DovraEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: DovraEvent<T>) => void;
export type UnlistenFn = () => void;

interface EventSink {
  emit(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __dovra?: EventSink;
  }
}

const listeners = new Map<string, Map<number, EventCallback<unknown>>>();
let nextId = 1;

function emit(event: string, payload: unknown): void {
  const forEvent = listeners.get(event);
  if (!forEvent) return;
  // A listener may unlisten (itself or another) while the event is delivered.
  for (const [id, callback] of [...forEvent]) {
    if (!forEvent.has(id)) continue;
    try {
      callback({ event, id, payload });
    } catch (e) {
      console.error(e);
    }
  }
}

export function installEventSink(target: Window = window): void {
  target.__dovra = { emit };
}

export async function listen<T>(event: string, callback: EventCallback<T>): Promise<UnlistenFn> {
  const id = nextId++;
  let forEvent = listeners.get(event);
  if (!forEvent) {
    forEvent = new Map();
    listeners.set(event, forEvent);
  }
  forEvent.set(id, callback as EventCallback<unknown>);
  return () => {
    const current = listeners.get(event);
    if (!current) return;
    current.delete(id);
    if (current.size === 0) listeners.delete(event);
  };
}

installEventSink();
