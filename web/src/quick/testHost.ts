// The page tests' stand-in host: it records every command, answers from a script, holds the
// replies to chosen commands until the test lets them go, and keeps the channels the page opened.

/** A scripted reply that fails with this error text. */
export class Failure {
  constructor(readonly text: string) {}
}

/** A scripted reply as the host would give it: a `Failure` rejects with its text, anything else resolves. */
export function answer<T>(value: unknown): Promise<T> {
  return value instanceof Failure ? Promise.reject(value.text) : Promise.resolve(value as T);
}

type Args = Record<string, unknown>;

/** A scripted reply: a value, or a function of the command's arguments that gives it. */
export type Reply = unknown | ((args: Args) => unknown);

export class FakeHost {
  readonly calls: { name: string; args: Args }[] = [];
  readonly channels: ((message: unknown) => void)[] = [];
  private readonly replies = new Map<string, Reply[]>();
  private readonly holding = new Set<string>();
  private readonly held: { name: string; reply: () => void }[] = [];

  names() {
    return this.calls.map((c) => c.name);
  }

  /** The replies to `name` from now on, in turn (the last one repeats); none answers null. */
  script(name: string, ...replies: Reply[]) {
    this.replies.set(name, replies);
  }

  /** Calls to `name` wait from now on, until `release(name)`. */
  hold(name: string) {
    this.holding.add(name);
  }

  /** Stops holding `name` and answers the calls that waited on it, in the order they came. */
  release(name: string) {
    this.holding.delete(name);
    const waiting = this.held.filter((h) => h.name === name);
    this.held.splice(0, this.held.length, ...this.held.filter((h) => h.name !== name));
    for (const h of waiting) h.reply();
  }

  invoke = <T>(name: string, args: object = {}): Promise<T> => {
    const a = args as Args;
    this.calls.push({ name, args: a });
    const queue = this.replies.get(name) ?? [];
    const next = queue.length > 1 ? queue.shift() : queue[0];
    const reply = () => answer<T>((typeof next === "function" ? (next as (a: Args) => unknown)(a) : next) ?? null);
    if (!this.holding.has(name)) return reply();
    return new Promise<T>((resolve, reject) => {
      this.held.push({ name, reply: () => reply().then(resolve, reject) });
    });
  };

  channel = <T>(onMessage: (message: T) => void) => {
    this.channels.push(onMessage as (message: unknown) => void);
    return { __channel: this.channels.length };
  };
}
