/** Runs jobs strictly one after another; a failed job does not stop the ones after it. */
export interface SaveQueue {
  run<T>(job: () => Promise<T>): Promise<T>;
}

export function createSaveQueue(): SaveQueue {
  let tail: Promise<unknown> = Promise.resolve();
  return {
    run<T>(job: () => Promise<T>): Promise<T> {
      const result = tail.then(job);
      tail = result.catch(() => undefined);
      return result;
    },
  };
}
