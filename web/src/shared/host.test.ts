import { afterEach, describe, expect, it, vi } from "vitest";
import { channel, inHost, invoke, listen, noHostError, type HostBridge } from "./host";

function install(bridge: Partial<HostBridge>) {
  window.__plasketonHost = bridge as HostBridge;
}

afterEach(() => {
  delete window.__plasketonHost;
});

describe("host bridge outside the host", () => {
  it("fails every call with a text", async () => {
    expect(inHost()).toBe(false);
    await expect(invoke("pill_open")).rejects.toBe(noHostError);
    await expect(listen("tray-theme", () => {})).rejects.toBe(noHostError);
    expect(channel(() => {})).toBeUndefined();
  });
});

describe("the command map", () => {
  // Checked when the pages are type-checked (npm run build): a call must name a command the
  // host has, with the arguments that command takes.
  it("refuses unknown names and wrong arguments", async () => {
    // @ts-expect-error: the host has no such command
    await expect(invoke("quick_delete", { path: "a.md" })).rejects.toBe(noHostError);
    // @ts-expect-error: "quick_read" takes the note's path
    await expect(invoke("quick_read")).rejects.toBe(noHostError);
    // @ts-expect-error: "quick_list" takes a limit
    await expect(invoke("quick_list", { dir: "" })).rejects.toBe(noHostError);
  });
});

describe("host bridge inside the host", () => {
  it("passes commands and replies through", async () => {
    const hostInvoke = vi.fn(() => Promise.resolve({ done: true }));
    install({ invoke: hostInvoke });
    expect(inHost()).toBe(true);
    await expect(invoke("quick_read", { path: "a.md" })).resolves.toEqual({ done: true });
    expect(hostInvoke).toHaveBeenCalledWith("quick_read", { path: "a.md" });
  });

  it("rejects with the host's bare error text", async () => {
    install({ invoke: () => Promise.reject("couldn't read a.md: gone") });
    await expect(invoke("quick_read", { path: "a.md" })).rejects.toBe("couldn't read a.md: gone");
  });

  it("turns a bridge that throws into a rejection with its text", async () => {
    install({
      invoke: () => {
        throw "bridge closed";
      },
      listen: () => {
        throw "listen refused";
      },
    });
    await expect(invoke("pill_fit", { width: 196, height: 40 })).rejects.toBe("bridge closed");
    await expect(listen("tray-theme", () => {})).rejects.toBe("listen refused");
  });

  it("delivers events until unlistened, and hands out the host's channel", async () => {
    const handlers = new Set<(payload: unknown) => void>();
    install({
      listen: (_event, handler) => {
        handlers.add(handler);
        return () => handlers.delete(handler);
      },
      channel: () => ({ __channel: 7 }),
    });
    const seen: unknown[] = [];
    const stop = await listen("tray-theme", (payload) => seen.push(payload));
    handlers.forEach((handler) => handler({ base: "dark" }));
    stop();
    handlers.forEach((handler) => handler(null));
    expect(seen).toEqual([{ base: "dark" }]);
    expect(channel(() => {})).toEqual({ __channel: 7 });
  });
});
