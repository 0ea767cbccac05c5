// What the page tests' stand-in hosts share: scripted replies that fail, as the host fails them.

/** A scripted reply that fails with this error text. */
export class Failure {
  constructor(readonly text: string) {}
}

/** A scripted reply as the host would give it: a `Failure` rejects with its text, anything else resolves. */
export function answer<T>(value: unknown): Promise<T> {
  return value instanceof Failure ? Promise.reject(value.text) : Promise.resolve(value as T);
}
