// A stand-in for the host's page bridge, installed before any page script runs. Replies are
// scripted per command; calls, listeners and frame counts are recorded for the tests.
export function standInBridge(config) {
  const listeners = new Map();
  const calls = [];
  let frames = 0;
  const tick = () => {
    frames++;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.__test = { calls, frames: () => frames, stageFrame: undefined };
  new MutationObserver(() => {
    if (window.__test.stageFrame === undefined && document.querySelector(".pill-stage")) {
      window.__test.stageFrame = frames;
    }
  }).observe(document, { childList: true, subtree: true });

  window.__plasketonHost = {
    invoke(name, args) {
      calls.push({
        name,
        args: args === undefined ? null : JSON.parse(JSON.stringify(args)),
        frames,
        stage: document.querySelector(".pill-stage") !== null,
      });
      const reply = config.replies[name] ?? config.fallback ?? { ok: null };
      if (reply.hang) return new Promise(() => {});
      return "err" in reply ? Promise.reject(reply.err) : Promise.resolve(reply.ok);
    },
    listen(event, handler) {
      if (config.refuseListen) throw "listen refused";
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    channel() {
      return { __channel: 1 };
    },
    __emit(name, payload) {
      for (const handler of listeners.get(name) ?? []) handler(payload);
    },
  };
}

// Records content-security-policy violations of the page.
export function watchViolations() {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    window.__violations.push(`${event.effectiveDirective} ${event.blockedURI}`);
  });
}

// Seeds local storage once per context, so that reloads keep what the page stored.
export function seedStorage(entries) {
  if (sessionStorage.getItem("__seeded")) return;
  for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  sessionStorage.setItem("__seeded", "1");
}
