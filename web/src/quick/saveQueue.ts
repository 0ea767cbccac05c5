/** Runs jobs strictly one after another; a job that fails does not stop the ones after it. */
export interface SaveQueue {
  run<T>(job: () => Promise<T>): Promise<T>;
  /** Settles once every job queued so far has settled, whether it succeeded or failed. */
  idle(): Promise<void>;
  /** How many jobs are queued or running. */
  pending(): number;
}

export function createSaveQueue(): SaveQueue {
  let tail: Promise<unknown> = Promise.resolve();
  let count = 0;
  return {
    run<T>(job: () => Promise<T>): Promise<T> {
      count++;
      const result = tail.then(job).finally(() => {
        count--;
      });
      // The next job waits for this one to settle, not to succeed.
      tail = result.catch(() => undefined);
      return result;
    },
    idle: () => tail.then(() => undefined),
    pending: () => count,
  };
}
