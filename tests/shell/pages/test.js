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
