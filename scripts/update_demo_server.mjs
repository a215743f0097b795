// The update demo's server: serves one folder over HTTPS on the loopback address and logs every
// request, so the person running the demo sees the application ask for latest.json and its
// signature latest.json.minisig (both made by the release tool into that folder).
//   node scripts/update_demo_server.mjs <folder> <port> <key.pem> <cert.pem>
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:https';
import { basename, join } from 'node:path';
import { readFileSync } from 'node:fs';

const [folder, port, key, cert] = process.argv.slice(2);
const TYPES = { '.json': 'application/json', '.gz': 'application/octet-stream' };

const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, async (req, res) => {
  const name = basename(new URL(req.url, 'https://127.0.0.1').pathname);
  let status = 200;
  try {
    const body = await readFile(join(folder, name));
    const type = TYPES[name.slice(name.lastIndexOf('.'))] ?? 'application/octet-stream';
    res.writeHead(200, { 'content-type': type, 'content-length': body.length });
    res.end(body);
  } catch {
    status = 404;
    res.writeHead(404).end();
  }
  console.log(`update server: ${req.method} ${req.url} -> ${status} (${req.headers['user-agent'] ?? 'no agent'})`);
});
server.listen(Number(port), '127.0.0.1', () => console.log(`update server: https://127.0.0.1:${port}/latest.json`));
