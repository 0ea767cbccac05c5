// Runs browser test cases one after another and reports them on the console and as JUnit XML.
import { writeFileSync } from "node:fs";

const cases = [];

export function test(suite, name, fn) {
  cases.push({ suite, name, fn });
}

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

export function equal(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

const escape = (text) =>
  String(text).replace(/[<>&"]/g, (c) => ({ "<": "&lt;", ">": "&gt;", "&": "&amp;", '"': "&quot;" })[c]);

function junit(results) {
  const suites = new Map();
  for (const result of results) {
    if (!suites.has(result.suite)) suites.set(result.suite, []);
    suites.get(result.suite).push(result);
  }
  const body = [...suites].map(([suite, list]) => {
    const failures = list.filter((r) => r.error).length;
    const time = list.reduce((sum, r) => sum + r.seconds, 0).toFixed(3);
    const cases = list.map((r) => {
      const head = `    <testcase classname="${escape(suite)}" name="${escape(r.name)}" time="${r.seconds.toFixed(3)}"`;
      if (!r.error) return `${head}/>`;
      return `${head}>\n      <failure message="${escape(r.error.message)}">${escape(r.error.stack ?? r.error)}</failure>\n    </testcase>`;
    });
    return `  <testsuite name="${escape(suite)}" tests="${list.length}" failures="${failures}" errors="0" time="${time}">\n${cases.join("\n")}\n  </testsuite>`;
  });
  return `<?xml version="1.0" encoding="UTF-8"?>\n<testsuites>\n${body.join("\n")}\n</testsuites>\n`;
}

// Reports a failure that stopped the run before its cases could run (such as a browser that
// would not start) as one failed case.
export function reportSetupFailure(error) {
  const result = { suite: "setup", name: "start the browser tests", seconds: 0, error };
  if (process.env.PLASKETON_JUNIT) writeFileSync(process.env.PLASKETON_JUNIT, junit([result]));
  console.log(`FAIL setup > ${error.message ?? error}`);
  console.log("0 passed, 1 failed");
}

export async function runAll(context) {
  const results = [];
  // PLASKETON_BROWSER_FILTER runs only the cases whose suite and name contain it.
  const only = process.env.PLASKETON_BROWSER_FILTER ?? "";
  for (const { suite, name, fn } of cases.filter((c) => `${c.suite} > ${c.name}`.includes(only))) {
    const started = performance.now();
    let error;
    try {
      await fn(context);
    } catch (caught) {
      error = caught instanceof Error ? caught : new Error(String(caught));
    }
    const seconds = (performance.now() - started) / 1000;
    results.push({ suite, name, seconds, error });
    console.log(`${error ? "FAIL" : "ok  "} ${suite} > ${name}${error ? `\n     ${error.message}` : ""}`);
  }
  const failed = results.filter((r) => r.error).length;
  if (process.env.PLASKETON_JUNIT) writeFileSync(process.env.PLASKETON_JUNIT, junit(results));
  console.log(`${results.length - failed} passed, ${failed} failed`);
  return failed;
}
