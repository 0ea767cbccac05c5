// Timed loops run inside the page; each reports its figures to the host's "report" command.
const host = window.__plasketonHost;

window.roundTrips = async (count) => {
  const start = performance.now();
  for (let i = 0; i < count; i++) await host.invoke("null");
  host.invoke("report", { value: { ms: performance.now() - start } });
};

window.stream = async (count) => {
  let received = 0;
  let inOrder = true;
  let done;
  const finished = new Promise((resolve) => (done = resolve));
  const start = performance.now();
  const channel = host.channel((message) => {
    if (message === "end") return done();
    if (message !== received) inOrder = false;
    received++;
  });
  await host.invoke("stream", { channel, count });
  await finished;
  host.invoke("report", { value: { ms: performance.now() - start, received, inOrder } });
};

host.invoke("report", { value: "ready" });
