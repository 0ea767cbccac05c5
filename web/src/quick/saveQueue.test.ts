import { describe, expect, it } from "vitest";
import { createSaveQueue } from "./saveQueue";

describe("the save queue", () => {
  it("runs jobs one after another, and a job that fails does not stop the ones after it", async () => {
    const queue = createSaveQueue();
    const order: string[] = [];
    let letFirstGo!: () => void;
    const first = queue.run(
      () =>
        new Promise<void>((_, reject) => {
          order.push("first starts");
          letFirstGo = () => reject(new Error("engine error 500"));
        }),
    );
    const second = queue.run(async () => {
      order.push("second runs");
      return "saved";
    });
    await Promise.resolve();
    expect(order).toEqual(["first starts"]);
    expect(queue.pending()).toBe(2);
    letFirstGo();
    await expect(first).rejects.toThrow("engine error 500");
    await expect(second).resolves.toBe("saved");
    expect(order).toEqual(["first starts", "second runs"]);
    expect(queue.pending()).toBe(0);
  });

  it("is idle once every job queued so far has settled, failed ones included", async () => {
    const queue = createSaveQueue();
    let release!: () => void;
    void queue.run(() => Promise.reject(new Error("no engine"))).catch(() => {});
    void queue.run(() => new Promise<void>((resolve) => (release = resolve)));
    let idle = false;
    void queue.idle().then(() => (idle = true));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(idle).toBe(false);
    release();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(idle).toBe(true);
  });
});
