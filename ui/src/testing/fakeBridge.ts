// A stand-in for the native side in the store's tests: answers each command
// by a handler, records every call, and can hold an answer back until the
// test releases it.
import type { EventCallback, UnlistenFn } from "../ipc";

type Handler = (args: Record<string, unknown>) => unknown;

export interface Held {
  cmd: string;
  args: Record<string, unknown>;
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

export class FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  handlers = new Map<string, Handler>();
  holding = new Set<string>();
  held: Held[] = [];
  listeners = new Map<string, Set<EventCallback<unknown>>>();
  listenCalls: string[] = [];

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  hold(cmd: string): this {
    this.holding.add(cmd);
    return this;
  }

  invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    this.calls.push({ cmd, args });
    if (this.holding.has(cmd)) {
      return new Promise<T>((resolve, reject) => {
        this.held.push({ cmd, args, resolve: resolve as (v: unknown) => void, reject });
      });
    }
    const h = this.handlers.get(cmd);
    if (!h) throw `no handler for ${cmd}`;
    return h(args) as T;
  };

  listen = async <T>(event: string, cb: EventCallback<T>): Promise<UnlistenFn> => {
    this.listenCalls.push(event);
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(cb as EventCallback<unknown>);
    return () => set!.delete(cb as EventCallback<unknown>);
  };

  emit(event: string, payload: unknown): void {
    for (const cb of [...(this.listeners.get(event) ?? [])]) cb({ event, id: 0, payload });
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
