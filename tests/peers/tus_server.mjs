// A tus 1.0 server for the resumable-upload tests:
//   node tus_server.mjs PORT DIR NODE_MODULES [LOG] [DIE_AFTER]
// With LOG, every request's method, URL and header fields are appended to that file, one JSON
// object per line, so a test can see what reached the server. With DIE_AFTER, the process kills
// itself once that many bytes of upload chunks are stored, as a server that dies mid-upload.
// Requests outside the upload path stand for the rest of the platform: each gets 201 and a
// small JSON document, so a command that uploads first and then creates something can finish;
// their bodies are logged too.
import fs from 'node:fs';
import http from 'node:http';
import { Transform } from 'node:stream';
import { pathToFileURL } from 'node:url';

const [port, dir, modules, log, dieAfter] = process.argv.slice(2);
const { Server } = await import(pathToFileURL(`${modules}/@tus/server/dist/index.js`).href);
const { FileStore } = await import(pathToFileURL(`${modules}/@tus/file-store/dist/index.js`).href);

const path = '/api/v1/temp-contents/files';
const limit = dieAfter ? Number(dieAfter) : 0;

// Lets through the first `limit` bytes of chunks, then holds the rest back (so the client can
// send no further) and dies as soon as those bytes are on disk: the upload's offset after a
// restart is then exactly `limit`, however fast or slow the machine is.
class DyingStore extends FileStore {
  async write(readable, id, offset) {
    let passed = 0;
    const target = this.resolve(id);
    const dieOnceWritten = () => {
      const timer = setInterval(() => {
        if (fs.statSync(target).size >= offset + passed) {
          clearInterval(timer);
          process.kill(process.pid, 'SIGKILL');
        }
      }, 5);
    };
    const gate = new Transform({
      transform(chunk, _, callback) {
        const room = limit - passed;
        if (room <= 0) return;  // never called back: the request stalls here
        const part = chunk.length > room ? chunk.subarray(0, room) : chunk;
        passed += part.length;
        callback(null, part);
        if (passed >= limit) dieOnceWritten();
      },
    });
    return super.write(readable.pipe(gate), id, offset);
  }
}
const datastore = limit ? new DyingStore({ directory: dir }) : new FileStore({ directory: dir });
const tus = new Server({ path, datastore });
const record = (req, extra) => {
  if (log) {
    const line = { method: req.method, url: req.url, headers: req.headers, ...extra };
    fs.appendFileSync(log, JSON.stringify(line) + '\n');
  }
};
http.createServer((req, res) => {
  if (!req.url.startsWith(path)) {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (text) => { body += text; });
    req.on('end', () => {
      record(req, { body });
      res.writeHead(201, { 'Content-Type': 'application/json' }).end('{"id":"made"}');
    });
    return;
  }
  record(req, {});
  tus.handle(req, res);
}).listen(Number(port), '127.0.0.1', () => {
  console.log('listening');
});
