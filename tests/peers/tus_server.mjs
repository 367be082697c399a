// A tus 1.0 server for the resumable-upload tests: node tus_server.mjs PORT DIR NODE_MODULES [LOG]
// With LOG, every request's method, URL and header fields are appended to that file, one JSON
// object per line, so a test can see what reached the server.
import fs from 'node:fs';
import http from 'node:http';
import { pathToFileURL } from 'node:url';

const [port, dir, modules, log] = process.argv.slice(2);
const { Server } = await import(pathToFileURL(`${modules}/@tus/server/dist/index.js`).href);
const { FileStore } = await import(pathToFileURL(`${modules}/@tus/file-store/dist/index.js`).href);

const tus = new Server({ path: '/api/v1/temp-contents/files', datastore: new FileStore({ directory: dir }) });
http.createServer((req, res) => {
  if (log) {
    fs.appendFileSync(log, JSON.stringify({ method: req.method, url: req.url, headers: req.headers }) + '\n');
  }
  tus.handle(req, res);
}).listen(Number(port), '127.0.0.1', () => {
  console.log('listening');
});
