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
  // Commands held back, each with the calls it holds (all when no test is
  // given).
  holding = new Map<string, (args: Record<string, unknown>) => boolean>();
  held: Held[] = [];
  listeners = new Map<string, Set<EventCallback<unknown>>>();
  listenCalls: string[] = [];

  // Answers every command that has no handler of its own.
  fallback: ((cmd: string, args: Record<string, unknown>) => unknown) | null = null;

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  otherwise(answer: (cmd: string, args: Record<string, unknown>) => unknown): this {
    this.fallback = answer;
    return this;
  }

  hold(cmd: string, when: (args: Record<string, unknown>) => boolean = () => true): this {
    this.holding.set(cmd, when);
    return this;
  }

  // Answers the oldest held call of `cmd` as its handler would (or fails it
  // with `error`), and removes it from the held calls.
  release(cmd: string, error?: unknown): Held {
    const h = this.take(cmd, 0);
    if (error !== undefined) h.reject(error);
    else {
      try {
        h.resolve(this.answer(cmd, h.args));
      } catch (e) {
        h.reject(e);
      }
    }
    return h;
  }

  // Answers the held call of `cmd` at `nth` (0 the oldest) with `value`.
  resolveHeld(cmd: string, nth: number, value: unknown): void {
    this.take(cmd, nth).resolve(value);
  }

  private take(cmd: string, nth: number): Held {
    const mine = this.held.filter((h) => h.cmd === cmd);
    const h = mine[nth];
    if (!h) throw new Error(`no held call ${nth} of ${cmd}`);
    this.held.splice(this.held.indexOf(h), 1);
    return h;
  }

  invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    this.calls.push({ cmd, args });
    if (this.holding.get(cmd)?.(args)) {
      return new Promise<T>((resolve, reject) => {
        this.held.push({ cmd, args, resolve: resolve as (v: unknown) => void, reject });
      });
    }
    return this.answer(cmd, args) as T;
  };

  private answer(cmd: string, args: Record<string, unknown>): unknown {
    const h = this.handlers.get(cmd);
    if (h) return h(args);
    if (this.fallback) return this.fallback(cmd, args);
    throw `no handler for ${cmd}`;
  }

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
