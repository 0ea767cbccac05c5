/*
 * Holds the page bridge as one immediately invoked script that installs a frozen, non-writable
 * window.__plasketonHost once per page and turns mousedown on drag regions into window commands.
 * Requests go out as JSON text through WebKit's plasketon message handler, and the host pushes
 * events and channel messages back by calling __emit and __message.
 */
#include "shell/bridge.hpp"

namespace plasketon_shell {

std::string_view bridge_script() {
  // invoke rejects with text, not an Error: a reply carrying err rejects with it, otherwise ok (or
  // null) resolves. listen adds a wrapper to the event's set before asking the host, and drops it
  // if the host refuses; unlisten tells the host only on its first call, since Set.delete reports
  // true once. __emit iterates a copy so handlers may unlisten mid-delivery, and deliver keeps one
  // throwing handler from stopping the rest. Controls inside a drag region keep their clicks; a
  // second click (detail 2) toggles maximise instead of dragging.
  static constexpr std::string_view script = R"js((function () {
  "use strict";
  if (window.__plasketonHost) return;
  var port = window.webkit.messageHandlers.plasketon;
  var nextId = 1;
  var nextChannel = 1;
  var listeners = new Map();
  var channels = new Map();

  function text(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ id: nextId++, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(text(error));
    }
    return port.postMessage(message).then(
      function (envelope) {
        if (envelope && Object.prototype.hasOwnProperty.call(envelope, "err")) throw envelope.err;
        return envelope && envelope.ok !== undefined ? envelope.ok : null;
      },
      function (error) {
        throw text(error);
      });
  }

  function listen(event, handler) {
    var name = String(event);
    var set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    var entry = function (payload) { handler(payload); };
    set.add(entry);
    invoke("plugin:event|listen", { event: name }).catch(function (error) {
      set.delete(entry);
      console.warn("listen " + name + ": " + text(error));
    });
    return function unlisten() {
      if (set.delete(entry)) invoke("plugin:event|unlisten", { event: name }).catch(function () {});
    };
  }

  function channel(onMessage) {
    var id = nextChannel++;
    channels.set(id, onMessage);
    return { __channel: id };
  }

  function deliver(fn, value) {
    try {
      fn(value);
    } catch (error) {
      console.error(error);
    }
  }

  var host = {
    invoke: invoke,
    listen: listen,
    channel: channel,
    __emit: function (name, payload) {
      var set = listeners.get(name);
      if (!set) return;
      Array.from(set).forEach(function (fn) { deliver(fn, payload); });
    },
    __message: function (id, message) {
      var fn = channels.get(id);
      if (fn) deliver(fn, message);
    },
  };
  Object.freeze(host);
  Object.defineProperty(window, "__plasketonHost", { value: host, writable: false, configurable: false });

  var interactive = "button, input, textarea, select, a[href], [contenteditable]";
  document.addEventListener("mousedown", function (event) {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    var region = event.target.closest("[data-plasketon-drag-region]");
    if (!region) return;
    var control = event.target.closest(interactive);
    if (control && region.contains(control)) return;
    event.preventDefault();
    var cmd = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    invoke(cmd).catch(function () {});
  });
})();
)js";
  return script;
}

}  // namespace plasketon_shell
