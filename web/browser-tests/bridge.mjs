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

// The quick-note page's stand-in host bridge, installed before any page script. Each command has
// a list of replies used in turn (the last one repeats); a reply is { ok }, { err }, { hang } (never
// answered), { hold } (answered when the test calls __test.release with the reply), or
// { byArg, cases, otherwise } to answer by one argument's value. Calls are recorded with the time
// they came, and the test can send messages on the channels the page opened.
export function quickBridge(replies) {
  const listeners = new Map();
  const calls = [];
  const channels = [];
  const held = new Map();
  const pick = (reply, args) => {
    if (reply && reply.byArg) return pick(reply.cases[args?.[reply.byArg]] ?? reply.otherwise, args);
    return reply ?? { ok: null };
  };
  const settle = (reply) => ("err" in reply ? Promise.reject(reply.err) : Promise.resolve(reply.ok));
  window.__test = {
    calls,
    replies,
    doc: () => document.querySelector(".cm-content").cmTile.root.view.state.doc.toString(),
    view: () => document.querySelector(".cm-content").cmTile.root.view,
    send: (id, message) => channels[id - 1](message),
    channels: () => channels.length,
    release(name, reply) {
      held.get(name).shift()(reply);
    },
  };
  window.__plasketonHost = {
    invoke(name, args) {
      calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), at: performance.now() });
      const list = replies[name] ?? [];
      const reply = pick(list.length > 1 ? list.shift() : list[0], args);
      if (reply.hang) return new Promise(() => {});
      if (reply.hold) {
        if (!held.has(name)) held.set(name, []);
        return new Promise((resolve) => held.get(name).push(resolve)).then(settle);
      }
      return settle(reply);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    channel(onMessage) {
      channels.push(onMessage);
      return { __channel: channels.length };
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
