// A validating mock of an API description, for the tests of added descriptions:
//   node prism_mock.mjs PORT DESCRIPTION NODE_MODULES PREFIX LOG [AUTHORIZATION]
// Runs Prism's mock server (@stoplight/prism-cli) on a loopback port of its own and listens on
// PORT (127.0.0.1) in front of it: each request has PREFIX taken off the front of its path (kivo
// sends an added description's paths below the prefix its path rules give them) and goes on to
// Prism, which checks it against the description. With AUTHORIZATION, that value stands in for
// the request's own Authorization header: kivo signs with its context's key, while a published
// description asks for a scheme of its own (a placeholder), which the mock would refuse first.
// Each exchange is appended to LOG as one JSON
// object per line: method, url (as Prism got it), status and Prism's violations. Says
// "listening" on standard output once Prism serves.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';

const [port, description, modules, prefix, log, authorization] = process.argv.slice(2);

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port: p } = s.address();
      s.close(() => resolve(p));
    });
  });
}

const prismPort = await freePort();
const prism = spawn(process.execPath,
                    [`${modules}/@stoplight/prism-cli/dist/index.js`, 'mock', '-h', '127.0.0.1', '-p',
                     String(prismPort), description],
                    { stdio: ['ignore', 'pipe', 'inherit'] });
const stop = () => prism.kill('SIGTERM');
process.on('SIGTERM', () => { stop(); process.exit(0); });
process.on('SIGINT', () => { stop(); process.exit(0); });
process.on('exit', stop);
prism.on('exit', (code) => { process.exitCode = code ?? 1; process.exit(); });

const front = http.createServer((req, res) => {
  let url = req.url;
  if (prefix && url.startsWith(prefix)) url = url.slice(prefix.length) || '/';
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    const headers = { ...req.headers, host: `127.0.0.1:${prismPort}` };
    if (authorization) headers.authorization = authorization;
    const out = http.request({ host: '127.0.0.1', port: prismPort, method: req.method, path: url, headers },
                             (answer) => {
      const got = [];
      answer.on('data', (c) => got.push(c));
      answer.on('end', () => {
        let violations = [];
        try {
          violations = JSON.parse(answer.headers['sl-violations'] ?? '[]');
        } catch {
          violations = [{ message: String(answer.headers['sl-violations']) }];
        }
        fs.appendFileSync(log, JSON.stringify({ method: req.method, url, status: answer.statusCode,
                                                violations }) + '\n');
        res.writeHead(answer.statusCode, answer.headers);
        res.end(Buffer.concat(got));
      });
    });
    out.on('error', (e) => {
      res.writeHead(502);
      res.end(String(e));
    });
    out.end(body);
  });
});

let said = '';
prism.stdout.on('data', (d) => {
  said += d;
  if (said.includes('Prism is listening')) {
    said = '';
    front.listen(Number(port), '127.0.0.1', () => process.stdout.write('listening\n'));
  }
});
