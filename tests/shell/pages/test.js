// Test page: reports what it sees to the host's "report" command; the tests drive it by
// evaluating scripts that call window.t.
const host = window.__plasketonHost;
window.violations = [];
document.addEventListener("securitypolicyviolation", (event) => {
  window.violations.push(event.violatedDirective);
});

const injected = document.createElement("script");
injected.textContent = "window.inlineInjected = true;";
document.head.appendChild(injected);

window.t = {
  host,
  report: (value) => host.invoke("report", { value }),
  events: [],
  messages: [],
};

host.invoke("report", {
  value: {
    ready: location.href,
    inlineHashed: window.inlineHashed === true,
    inlineInjected: window.inlineInjected === true,
    bridgeType: typeof host.invoke,
    storage: localStorage.getItem("kept"),
  },
});

// Opened with "?hold", the page keeps the keys typed in its window with the host until the test
// lets them come (t.release), records every key it sees, and reports when its load event has run.
window.t.seen = [];
document.addEventListener("keydown", (event) => window.t.seen.push(event.key));
window.t.release = () => {};
if (new URLSearchParams(location.search).has("hold")) {
  window.t.release = window.__plasketonKeys.hold();
  addEventListener("load", () => host.invoke("report", { value: { loaded: true } }));
}
