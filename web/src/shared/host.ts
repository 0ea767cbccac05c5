// The pages' side of the host bridge. The host injects `window.__plasketonHost` at document
// start; pages go through these wrappers and never touch it directly.

import type { Channel, Invoke } from "./commands";

export type { Channel } from "./commands";

export interface HostBridge {
  invoke(name: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  channel(onMessage: (message: unknown) => void): Channel;
}

declare global {
  interface Window {
    __plasketonHost?: HostBridge;
    __plasketonKeys?: { hold(): () => void };
  }
}

// The text a call fails with when the page runs outside the host (a plain browser).
export const noHostError = "the page is not running inside the tray";

function bridge(): HostBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__plasketonHost;
}

// True when the page runs inside the host's webview.
export function inHost(): boolean {
  return bridge() !== undefined;
}

// Calls a host command. Resolves with its reply; rejects with the error text as a string.
export const invoke: Invoke = (name, ...args) => {
  const host = bridge();
  if (!host) return Promise.reject(noHostError);
  try {
    return host.invoke(name, args[0]) as Promise<never>;
  } catch (error) {
    return Promise.reject(String(error));
  }
};

// Listens to a host event. Resolves with the function that stops listening; rejects with a
// text when the host is missing or refuses.
export function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<() => void> {
  const host = bridge();
  if (!host) return Promise.reject(noHostError);
  try {
    return Promise.resolve(host.listen(event, handler as (payload: unknown) => void));
  } catch (error) {
    return Promise.reject(String(error));
  }
}

// Opens a channel for ordered messages from the host; pass the result as a command argument.
// Returns undefined outside the host.
export function channel<T = unknown>(onMessage: (message: T) => void): Channel | undefined {
  return bridge()?.channel(onMessage as (message: unknown) => void);
}

// Keeps the keys the user types in this page's window with the host until the returned function
// is called: until then the page has nothing that can take them (its load event alone releases
// them for a page that does not hold). Outside the host there is nothing to hold.
export function holdKeys(): () => void {
  const keys = typeof window === "undefined" ? undefined : window.__plasketonKeys;
  return keys ? keys.hold() : () => {};
}
