// A tiny static server for the built pages, sending the headers the host sends: the content type
// of each file and, for HTML pages, the content security policy extended by the script hashes.
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize, sep } from "node:path";

export const basePolicy =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:";

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

function filesUnder(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

export function scriptHashes(dist) {
  return filesUnder(dist)
    .filter((path) => path.endsWith(".js"))
    .sort()
    .map((path) => `'sha256-${createHash("sha256").update(readFileSync(path)).digest("base64")}'`);
}

export function pagePolicy(dist) {
  return `${basePolicy}; script-src 'self' ${scriptHashes(dist).join(" ")}`;
}

export async function serve(dist) {
  const policy = pagePolicy(dist);
  const requests = [];
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://localhost").pathname);
    const file = normalize(join(dist, path));
    requests.push(path);
    let body;
    try {
      if (!file.startsWith(dist + sep)) throw new Error("outside");
      body = readFileSync(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    const type = contentTypes[extname(file)] ?? "application/octet-stream";
    const headers = { "Content-Type": type, "Cache-Control": "no-store" };
    if (type.startsWith("text/html")) headers["Content-Security-Policy"] = policy;
    res.writeHead(200, headers).end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    dist,
    policy,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
