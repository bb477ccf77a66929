// An HTTP/2 server over TLS (ALPN h2 only), a real peer for the clients'
// HTTP/2 path: each request is answered 200 with a body naming its method
// and path. Arguments: the key and certificate PEM files. Prints
// "LISTENING <port>" once it accepts connections; ends when its standard
// input closes.
import fs from "node:fs";
import http2 from "node:http2";

const [keyPath, certificatePath] = process.argv.slice(2);
const server = http2.createSecureServer({
  key: fs.readFileSync(keyPath),
  cert: fs.readFileSync(certificatePath),
  allowHTTP1: false,
});
server.on("stream", (stream, headers) => {
  const chunks = [];
  stream.on("data", (chunk) => chunks.push(chunk));
  stream.on("end", () => {
    const body = `h2 ${headers[":method"]} ${headers[":path"]} ${Buffer.concat(chunks).length}`;
    stream.respond({ ":status": 200, "content-type": "text/plain", "content-length": Buffer.byteLength(body) });
    stream.end(body);
  });
});
server.listen(0, "127.0.0.1", () => console.log(`LISTENING ${server.address().port}`));
const stop = () => server.close(() => process.exit(0));
process.stdin.on("end", stop);
process.stdin.on("error", stop);
process.stdin.resume();
