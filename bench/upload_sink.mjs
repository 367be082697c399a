// A loopback server for upload measurements: it takes temporary content plainly and through
// tus 1.0, counts the bytes and throws them away, so that only the client's memory is measured.
//   node bench/upload_sink.mjs URL_FILE
// The base URL is written to URL_FILE once the server listens; every finished upload appends
// "<kind> <bytes>" to URL_FILE.received.
import fs from 'node:fs';
import http from 'node:http';

const [urlFile] = process.argv.slice(2);
const uploads = new Map();  // id -> { length, offset }
let next = 1;
let base = '';

function drain(req, done) {
  let n = 0;
  req.on('data', (chunk) => { n += chunk.length; });
  req.on('end', () => done(n));
}

const server = http.createServer((req, res) => {
  const u = new URL(req.url, base);
  const tus = '/api/v1/temp-contents/files';
  if (req.method === 'POST' && u.pathname === '/api/v1/temp-contents') {
    drain(req, (n) => {
      fs.appendFileSync(urlFile + '.received', `plain ${n}\n`);
      res.writeHead(201, { Location: `/api/v1/temp-contents/plain${next++}` }).end();
    });
  } else if (req.method === 'POST' && u.pathname === tus) {
    drain(req, () => {
      const id = `tus${next++}`;
      uploads.set(id, { length: Number(req.headers['upload-length']), offset: 0 });
      res.writeHead(201, { Location: `${base}${tus}/${id}`, 'Tus-Resumable': '1.0.0' }).end();
    });
  } else if ((req.method === 'HEAD' || req.method === 'PATCH') && u.pathname.startsWith(tus + '/')) {
    const id = u.pathname.slice(tus.length + 1);
    const up = uploads.get(id);
    if (!up) {
      drain(req, () => res.writeHead(404).end());
      return;
    }
    drain(req, (n) => {
      up.offset += n;
      if (req.method === 'PATCH' && up.offset >= up.length) {
        fs.appendFileSync(urlFile + '.received', `tus ${up.offset}\n`);
      }
      res.writeHead(req.method === 'HEAD' ? 200 : 204, {
        'Upload-Offset': String(up.offset), 'Upload-Length': String(up.length), 'Tus-Resumable': '1.0.0',
      }).end();
    });
  } else {
    drain(req, (n) => {
      fs.appendFileSync(urlFile + '.received', `${req.method} ${n}\n`);
      res.writeHead(201, { 'Content-Type': 'application/json' }).end('{"id":"made"}');
    });
  }
});
server.listen(0, '127.0.0.1', () => {
  base = `http://127.0.0.1:${server.address().port}`;
  fs.writeFileSync(urlFile, base + '\n');
});
